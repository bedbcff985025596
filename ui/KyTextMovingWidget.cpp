#include "ui/KyTextMovingWidget.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

KyTextMovingWidget::KyTextMovingWidget(QWidget *parent)
    : KyStillBackdrop(parent)
    , timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, &KyTextMovingWidget::slot_UpdateTextGeometry);
    timer->start(30);
}

void KyTextMovingWidget::showEvent(QShowEvent *event)
{
    KyStillBackdrop::showEvent(event);
    timer->start();
}

void KyTextMovingWidget::hideEvent(QHideEvent *event)
{
    KyStillBackdrop::hideEvent(event);
    timer->stop();
}

void KyTextMovingWidget::set_text(const QString &text)
{
    moving_text = text;
    laid_out = QStaticText(text);
    laid_out.setTextFormat(Qt::PlainText);
    known_width = -1;
    offset = 0;
    update();
}

void KyTextMovingWidget::slot_UpdateTextGeometry()
{
    offset += moving_right ? 1 : -1;

    const int text_width = this->text_width();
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

void KyTextMovingWidget::changeEvent(QEvent *event)
{
    KyStillBackdrop::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        known_width = -1;
}

int KyTextMovingWidget::text_width()
{
    if (known_width < 0)
        known_width = fontMetrics().horizontalAdvance(moving_text);
    return known_width;
}

void KyTextMovingWidget::paintEvent(QPaintEvent *event)
{
    KyStillBackdrop::paintEvent(event);
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.setFont(font());
    const int line_height = fontMetrics().height();
    // The line's top sits where a line-high box centred in the widget begins.
    painter.drawStaticText(QPoint(offset, (height() - line_height) / 2), laid_out);
}
