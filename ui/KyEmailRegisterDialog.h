#pragma once

#include "ui/KyBaseDialog.h"

#include <memory>

class QValidator;
class code_countdown;

namespace Ui {
class KyEmailRegisterDialog;
}

// Registration with an e-mail address: a code sent to the address, a password typed twice and an
// optional invitation code. The login page keeps the dialog and runs it again, fields as they were.
class KyEmailRegisterDialog : public KyBaseDialog {
    Q_OBJECT
public:
    explicit KyEmailRegisterDialog(QWidget *parent = nullptr);
    ~KyEmailRegisterDialog() override;

public slots:
    void on_email_code_sent(bool is_succ, QString err_msg);
    void on_email_reg_finished(bool is_succ, QString err_msg);

private:
    void request_code();
    void request_register();

    std::unique_ptr<Ui::KyEmailRegisterDialog> ui;
    QValidator *email_validator;
    code_countdown *countdown;
};
