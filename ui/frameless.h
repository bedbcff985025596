#pragma once

class QWidget;

// The one set-up of the client's frameless windows (message box, account dialogs, splash, line and
// payment dialogs): a dialog without the system frame whose rounded corners show what lies behind.
// Called after the form is built, since building a form may reset the flags.
namespace frameless {

enum class on_close {
    keep, // the owner reuses the window
    release, // the window deletes itself when it closes
};

// The message box, the account dialogs and the splash carry the context-help hint among their flags
// (it shows nothing on a frameless window); the line and payment dialogs do not.
enum class help_hint {
    carried,
    none,
};

void set_up(QWidget *window, on_close close, help_hint hint = help_hint::carried);

} // namespace frameless
