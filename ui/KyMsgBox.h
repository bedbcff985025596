#pragma once

#include "ui/KyBaseDialog.h"

class QLabel;
class QPushButton;
class QToolButton;

// The one message box of the client. Frameless and draggable; it deletes itself when it closes.
// Setters return the box so that calls can be chained.
class KyMsgBox : public KyBaseDialog {
    Q_OBJECT
public:
    explicit KyMsgBox(QWidget *parent = nullptr);

    KyMsgBox *set_title(const QString &title);
    KyMsgBox *set_content(const QString &content);
    KyMsgBox *set_button_text(const QString &sure_text, const QString &cancel_text);
    KyMsgBox *set_button_visible(bool sure, bool cancel);

signals:
    void sured();
    void canceled();

private:
    void build_form();

    QWidget *root = nullptr;
    QLabel *title_text = nullptr;
    QToolButton *button_close = nullptr;
    QLabel *content = nullptr;
    QPushButton *button_sure = nullptr;
    QPushButton *button_cancel = nullptr;
};
