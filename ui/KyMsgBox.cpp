/*
 * Sets up the box's form, style sheets and frameless window. The three buttons all go through
 * answer(), which emits one of sured() and canceled() and then closes. reject() covers the other
 * ways out, and inform() builds the plain one-button notice and runs it modally.
 */
#include "ui/KyMsgBox.h"

#include "ui/frameless.h"
#include "ui/style_sheets.h"
#include "ui_KyMsgBox.h"

KyMsgBox::KyMsgBox(QWidget *parent)
    : KyBaseDialog(parent)
    , ui(std::make_unique<Ui::KyMsgBox>())
{
    ui->setupUi(this);
    setStyleSheet(style_sheets::load({ QStringLiteral("ui_scrollbar_01.qss"), QStringLiteral("dialog.qss"),
                                       QStringLiteral("KyMsgBox.qss") }));
    // Closing releases the box, so it is made with new and not touched after it closes.
    frameless::set_up(this, frameless::on_close::release);

    connect(ui->button_sure, &QPushButton::clicked, this, [this] { answer(true); });
    connect(ui->button_cancel, &QPushButton::clicked, this, [this] { answer(false); });
    // Closing by the cross counts as cancelling.
    connect(ui->button_close, &QToolButton::clicked, this, [this] { answer(false); });
}

KyMsgBox::~KyMsgBox() = default;

void KyMsgBox::answer(bool sure)
{
    if (answered)
        return;
    // Set before close(): a close can come back through reject(), which then adds no canceled()
    // after sured().
    answered = true;
    if (sure)
        emit sured();
    else
        emit canceled();
    close();
}

void KyMsgBox::reject()
{
    // Without an answer a caller waiting for one of the two signals would wait for ever.
    if (!answered) {
        answered = true;
        emit canceled();
    }
    KyBaseDialog::reject();
}

KyMsgBox *KyMsgBox::set_title(const QString &title)
{
    ui->title_text->setText(title);
    return this;
}

KyMsgBox *KyMsgBox::set_content(const QString &text)
{
    ui->content->setText(text);
    return this;
}

KyMsgBox *KyMsgBox::set_button_text(const QString &sure_text, const QString &cancel_text)
{
    ui->button_sure->setText(sure_text);
    ui->button_cancel->setText(cancel_text);
    return this;
}

KyMsgBox *KyMsgBox::set_button_visible(bool sure, bool cancel)
{
    ui->button_sure->setVisible(sure);
    ui->button_cancel->setVisible(cancel);
    return this;
}

void KyMsgBox::inform(const QString &title, const QString &content)
{
    // Parentless and made with new; exec() blocks until the box is answered, and the box frees
    // itself when it closes.
    auto *box = new KyMsgBox();
    box->set_title(title)->set_content(content)->set_button_visible(true, false);
    box->exec();
}
