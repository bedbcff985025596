// The login page in both modes and with a code countdown running, and the two account dialogs.
#include "screenshots.h"
#include "ui/KyEmailRegisterDialog.h"
#include "ui/KyForgetPwdDialog.h"
#include "ui/KyLoginFragment.h"
#include "ui/code_countdown.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// The text is set only when a line edit of that object name exists; a missing field is skipped
// silently.
void type_into(QWidget *window, const char *field, const QString &text)
{
    if (auto *edit = window->findChild<QLineEdit *>(QLatin1String(field)))
        edit->setText(text);
}

// Clicks the email-mode button, then writes an address and a password into the fields named
// input_phone_text and input_code_text.
void switch_to_email(QWidget *page)
{
    if (auto *button = page->findChild<QPushButton *>(QStringLiteral("button_to_email")))
        button->click();
    type_into(page, "input_phone_text", QStringLiteral("demo@tervan.test"));
    type_into(page, "input_code_text", QStringLiteral("tervan123"));
}

// As after a successful send, 12 seconds later.
void count_down(QWidget *page)
{
    type_into(page, "input_phone_text", QStringLiteral("13800000000"));
    auto *countdown = page->findChild<code_countdown *>();
    if (!countdown)
        return;
    // The timer is stopped after restart, so only the twelve manual ticks move the countdown and
    // each run gives the same picture.
    countdown->sending();
    countdown->restart();
    countdown->timer()->stop();
    for (int i = 0; i < 12; ++i)
        countdown->tick();
}

void fill_register(QWidget *dialog)
{
    type_into(dialog, "email_text", QStringLiteral("new.user@tervan.test"));
    type_into(dialog, "pwd_new_text", QStringLiteral("secret1"));
}

// Each shot makes a fresh page or dialog and waits 100 ms; where a prepare step is given, it runs
// once the window is visible.
const screenshot_registrar login_shots({
    { "login_phone", [] { return static_cast<QWidget *>(new KyLoginFragment()); }, 100 },
    { "login_email", [] { return static_cast<QWidget *>(new KyLoginFragment()); }, 100, switch_to_email },
    { "login_countdown", [] { return static_cast<QWidget *>(new KyLoginFragment()); }, 100, count_down },
    { "register_dialog", [] { return static_cast<QWidget *>(new KyEmailRegisterDialog()); }, 100,
      fill_register },
    { "forget_password_dialog", [] { return static_cast<QWidget *>(new KyForgetPwdDialog()); }, 100 },
});

} // namespace
