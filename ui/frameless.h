#pragma once

class QWidget;

// The one set-up of the client's frameless windows (message box, account dialogs, splash): a dialog
// without the system frame whose rounded corners show what lies behind. Called after the form is
// built, since building a form may reset the flags.
namespace frameless {

enum class on_close {
    keep, // the owner reuses the window
    release, // the window deletes itself when it closes
};

void set_up(QWidget *window, on_close close);

} // namespace frameless
