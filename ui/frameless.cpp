#include "ui/frameless.h"

#include <QWidget>

// Replaces all window flags at once, dropping any set earlier. Translucency lets the rounded
// corners show through.
void frameless::set_up(QWidget *window, on_close close, help_hint hint)
{
    Qt::WindowFlags flags = Qt::Dialog | Qt::FramelessWindowHint;
    if (hint == help_hint::carried)
        flags |= Qt::WindowContextHelpButtonHint;
    window->setWindowFlags(flags);
    window->setAttribute(Qt::WA_TranslucentBackground);
    if (close == on_close::release)
        window->setAttribute(Qt::WA_DeleteOnClose);
}
