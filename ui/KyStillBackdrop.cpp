#include "ui/KyStillBackdrop.h"

#include "ui/paint_under.h"

#include <QPaintEvent>
#include <QPainter>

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
    const qreal ratio = devicePixelRatioF();
    under = QImage(size() * ratio, QImage::Format_RGB32);
    under.setDevicePixelRatio(ratio);
    under.fill(palette().window().color());
    QPainter painter(&under);
    paint_under(this, painter);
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
    for (const QRect &rect : event->region())
        painter.drawImage(rect, under,
                          QRectF(QRectF(rect).topLeft() * under.devicePixelRatioF(),
                                 QSizeF(rect.size()) * under.devicePixelRatioF()));
}
