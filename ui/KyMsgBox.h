#pragma once

#include "ui/KyBaseDialog.h"

#include <memory>

namespace Ui {
class KyMsgBox;
}

// The one message box of the client. Frameless and draggable; it deletes itself when it closes.
// Setters return the box so that calls can be chained.
class KyMsgBox : public KyBaseDialog {
    Q_OBJECT
public:
    explicit KyMsgBox(QWidget *parent = nullptr);
    ~KyMsgBox() override;

    KyMsgBox *set_title(const QString &title);
    KyMsgBox *set_content(const QString &content);
    KyMsgBox *set_button_text(const QString &sure_text, const QString &cancel_text);
    KyMsgBox *set_button_visible(bool sure, bool cancel);

    // The client's usual notice: a parentless box with only the confirm button, run modally.
    static void inform(const QString &title, const QString &content);

signals:
    void sured();
    void canceled();

protected:
    // Escape and a close from the window system end the box like its cross does.
    void reject() override;

private:
    void answer(bool sure);

    std::unique_ptr<Ui::KyMsgBox> ui;
    // Set by the first answer, so a box reports exactly one of sured() and canceled().
    bool answered = false;
};
