#include "ui/KyStillBackdrop.h"

#include "ui/paint_under.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

KyStillBackdrop::KyStillBackdrop(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void KyStillBackdrop::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Shown with its window, the layouts above have placed it by now, and nothing has been painted yet.
    take_picture();
}

void KyStillBackdrop::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        take_picture();
}

void KyStillBackdrop::take_picture()
{
    under = QImage();
    one_colour = false;
    if (size().isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    under = picture_under(this, size() * ratio, ratio);
    // A bar of one colour (the usual case) is filled, which costs less than copying a picture.
    one_colour = true;
    const QRgb first = under.pixel(0, 0);
    for (int y = 0; y < under.height() && one_colour; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(under.constScanLine(y));
        one_colour = std::all_of(line, line + under.width(), [first](QRgb pixel) { return pixel == first; });
    }
    colour = QColor::fromRgb(first);
}

void KyStillBackdrop::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    under = QImage();
}

void KyStillBackdrop::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    if (under.isNull()) {
        painter.fillRect(event->rect(), palette().window());
        return;
    }
    if (one_colour) {
        for (const QRect &rect : event->region())
            painter.fillRect(rect, colour);
        return;
    }
    for (const QRect &rect : event->region())
        painter.drawImage(rect, under,
                          QRectF(QRectF(rect).topLeft() * under.devicePixelRatioF(),
                                 QSizeF(rect.size()) * under.devicePixelRatioF()));
}
