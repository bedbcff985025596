#pragma once

#include "ui/KyBaseDialog.h"

#include <memory>

class QValidator;
class code_countdown;

namespace Ui {
class KyForgetPwdDialog;
}

// Password reset: a code sent to the account's e-mail address and the new password typed twice.
// The login page keeps the dialog and runs it again, fields as they were.
class KyForgetPwdDialog : public KyBaseDialog {
    Q_OBJECT
public:
    explicit KyForgetPwdDialog(QWidget *parent = nullptr);
    ~KyForgetPwdDialog() override;

public slots:
    void on_email_code_sent(bool is_succ, QString err_msg);
    void on_email_reg_finished(bool is_succ, QString err_msg);

private:
    void request_code();
    void request_reset();

    std::unique_ptr<Ui::KyForgetPwdDialog> ui;
    QValidator *email_validator;
    code_countdown *countdown;
};
