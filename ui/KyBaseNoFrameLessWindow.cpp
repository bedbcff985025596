/*
 * The constructor only passes the parent on to KyDraggable<QMainWindow>, which holds the drag
 * behaviour.
 */
#include "ui/KyBaseNoFrameLessWindow.h"

KyBaseNoFrameLessWindow::KyBaseNoFrameLessWindow(QWidget *parent)
    : KyDraggable<QMainWindow>(parent)
{
}
