#include "ui/KyWidget.h"

KyWidget::KyWidget(QWidget *parent)
    : QWidget(parent)
{
}

void KyWidget::mousePressEvent(QMouseEvent *)
{
    // The press stays accepted, so a draggable window behind us does not start a drag.
    emit clicked();
}
