#include "ui/KyTextMovingWidget.h"

#include <QPainter>
#include <QTimer>

KyTextMovingWidget::KyTextMovingWidget(QWidget *parent)
    : QWidget(parent)
    , timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, &KyTextMovingWidget::slot_UpdateTextGeometry);
    timer->start(30);
}

void KyTextMovingWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    timer->start();
}

void KyTextMovingWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    timer->stop();
}

void KyTextMovingWidget::set_text(const QString &text)
{
    moving_text = text;
    offset = 0;
    update();
}

void KyTextMovingWidget::slot_UpdateTextGeometry()
{
    offset += moving_right ? 1 : -1;

    const int text_width = fontMetrics().horizontalAdvance(moving_text);
    const int widget_width = width();
    if (text_width <= widget_width) {
        if (offset + text_width > widget_width)
            moving_right = 0;
        else if (offset <= 0)
            moving_right = 1;
    } else {
        // At or beyond the margin, not only exactly on it: a window that narrows while the text is
        // further right would otherwise let the text glide away for good.
        if (offset >= 10)
            moving_right = 0;
        else if (offset <= widget_width - text_width - 10)
            moving_right = 1;
    }
    update();
}

void KyTextMovingWidget::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setFont(font());
    const QFontMetrics metrics = fontMetrics();
    const int line_height = metrics.height();
    const QRect box(offset, (height() - line_height) / 2, metrics.horizontalAdvance(moving_text),
                    line_height);
    painter.drawText(box, Qt::AlignLeft, moving_text);
}
