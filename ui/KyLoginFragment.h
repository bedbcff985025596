#pragma once

#include <QWidget>

#include <memory>

class KyEmailRegisterDialog;
class KyForgetPwdDialog;
class QValidator;
class code_countdown;

namespace Ui {
class KyLoginFragment;
}

// The page of the logged-out view: log in by phone number and SMS code or by e-mail address and
// password, and reach registration, password reset and the service's web site. Input is checked
// here before any request goes out; refusals and the service's answers come up in message boxes.
class KyLoginFragment : public QWidget {
    Q_OBJECT
public:
    explicit KyLoginFragment(QWidget *parent = nullptr);
    ~KyLoginFragment() override;

signals:
    // The user's data arrived (after a login, or on any later refresh).
    void loginfinished();

public slots:
    void on_user_logined(bool is_succ, QString err_msg);
    void on_user_data_updated(bool is_init);
    void on_sms_sent(bool is_succ, QString err_msg);

private:
    bool is_phone_mode() const;
    // Phone mode (phone number and SMS code) or e-mail mode (address and password). Both fields are
    // emptied; the account field gets the last account of that kind.
    void enter_mode(bool phone);
    void set_logging_in(bool logging_in);

    void request_login();
    void request_sms();
    void open_register_dialog();
    void open_forget_password_dialog();

    std::unique_ptr<Ui::KyLoginFragment> ui;
    // Created on first use without a parent, then kept: their fields survive between openings.
    std::unique_ptr<KyEmailRegisterDialog> register_dialog;
    std::unique_ptr<KyForgetPwdDialog> forget_dialog;
    QValidator *phone_validator;
    QValidator *code_validator;
    QValidator *email_validator;
    code_countdown *sms_countdown;
};
