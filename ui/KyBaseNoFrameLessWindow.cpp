#include "ui/KyBaseNoFrameLessWindow.h"

#include <QMouseEvent>

KyBaseNoFrameLessWindow::KyBaseNoFrameLessWindow(QWidget *parent)
    : QMainWindow(parent)
{
}

void KyBaseNoFrameLessWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        dragging = true;
        press_pos = event->pos();
    }
}

void KyBaseNoFrameLessWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging)
        move(pos() + event->pos() - press_pos);
}

void KyBaseNoFrameLessWindow::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
}
