#include "ui/KyBaseDialog.h"

#include <QMouseEvent>

KyBaseDialog::KyBaseDialog(QWidget *parent)
    : QDialog(parent)
{
}

void KyBaseDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        dragging = true;
        press_pos = event->pos();
    }
}

void KyBaseDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging)
        move(pos() + event->pos() - press_pos);
}

void KyBaseDialog::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
}
