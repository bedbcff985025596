#include "ui/frameless.h"

#include <QWidget>

void frameless::set_up(QWidget *window, on_close close)
{
    window->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowContextHelpButtonHint);
    window->setAttribute(Qt::WA_TranslucentBackground);
    if (close == on_close::release)
        window->setAttribute(Qt::WA_DeleteOnClose);
}
