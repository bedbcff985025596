#include "ui/KyMsgBox.h"

#include "base/read_text_file.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const char button_sheet[] = "QPushButton{\n"
                            "\tfont-size: 17px;\n"
                            "\tcolor: #FFFFFF;\n"
                            "\ttext-align: center;\n"
                            "\tborder: none;\n"
                            "\tborder-image: url(:/resources/ic_button_blue_150x36_normal.png);\n"
                            "}\n"
                            "QPushButton:pressed{\n"
                            "\tpadding-top: 2px;\n"
                            "\tborder-image: url(:/resources/ic_button_blue_150x36_press.png);\n"
                            "}";

} // namespace

KyMsgBox::KyMsgBox(QWidget *parent)
    : KyBaseDialog(parent)
{
    build_form();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowContextHelpButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);

    connect(button_sure, &QPushButton::clicked, this, [this] { answer(true); });
    connect(button_cancel, &QPushButton::clicked, this, [this] { answer(false); });
    // Closing by the cross counts as cancelling.
    connect(button_close, &QToolButton::clicked, this, [this] { answer(false); });
}

void KyMsgBox::answer(bool sure)
{
    if (answered)
        return;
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

void KyMsgBox::build_form()
{
    setObjectName(QStringLiteral("KyMsgBox"));
    resize(417, 246);
    setWindowTitle(QStringLiteral("Dialog"));
    setStyleSheet(read_text_file(QStringLiteral(":/qss/ui_scrollbar_01.qss")));

    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);

    root = new QWidget(this);
    root->setObjectName(QStringLiteral("root"));
    root->setStyleSheet(
        QStringLiteral("QWidget#root{\n\tbackground-color: rgb(255, 255, 255);\n\tborder-radius: 4px;\n}"));
    outer->addWidget(root);

    auto *root_layout = new QVBoxLayout(root);
    root_layout->setSpacing(0);
    root_layout->setContentsMargins(0, 0, 0, 0);

    auto *group_v = new QWidget(root);
    group_v->setObjectName(QStringLiteral("group_v"));
    root_layout->addWidget(group_v);
    auto *column = new QVBoxLayout(group_v);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto *title = new QWidget(group_v);
    title->setObjectName(QStringLiteral("title"));
    title->setFixedHeight(37);
    title->setStyleSheet(
        QStringLiteral("QWidget#title{\n\tbackground: #74B2F7;\n\tborder-top-left-radius:4px;\n\t"
                       "border-top-right-radius:4px;\n}"));
    auto *title_row = new QHBoxLayout(title);
    title_row->setSpacing(6);
    title_row->setContentsMargins(14, 0, 6, 0);
    auto *title_text_prefix = new QWidget(title);
    title_text_prefix->setObjectName(QStringLiteral("title_text_prefix"));
    title_text_prefix->setFixedSize(2, 12);
    title_text_prefix->setStyleSheet(QStringLiteral("background: #FFFFFF;"));
    title_row->addWidget(title_text_prefix);
    title_text = new QLabel(title);
    title_text->setObjectName(QStringLiteral("title_text"));
    title_text->setText(QStringLiteral("提示"));
    title_text->setStyleSheet(QStringLiteral("font-size: 14px;\nfont-weight: bold;\ncolor: #FFFFFF;"));
    title_row->addWidget(title_text);
    title_row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    button_close = new QToolButton(title);
    button_close->setObjectName(QStringLiteral("button_close"));
    button_close->setFixedSize(25, 25);
    button_close->setAutoRaise(true);
    button_close->setIcon(QIcon(QStringLiteral(":/resources/ic_button_close_01.png")));
    button_close->setIconSize(QSize(13, 13));
    title_row->addWidget(button_close);
    column->addWidget(title);

    auto *content_row = new QHBoxLayout();
    content_row->setContentsMargins(0, 0, 0, 0);
    content = new QLabel(group_v);
    content->setObjectName(QStringLiteral("content"));
    content->setFixedWidth(390);
    content->setAlignment(Qt::AlignCenter);
    content->setWordWrap(true);
    content->setStyleSheet(QStringLiteral("font-size: 16px;\ncolor: #303030;"));
    content_row->addWidget(content, 0, Qt::AlignHCenter);
    column->addLayout(content_row, 1);

    auto *buttons = new QWidget(group_v);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->setFixedHeight(73);
    auto *button_row = new QHBoxLayout(buttons);
    button_row->setSpacing(20);
    button_row->setContentsMargins(0, 0, 0, 0);
    button_row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    button_sure = new QPushButton(buttons);
    button_sure->setObjectName(QStringLiteral("button_sure"));
    button_sure->setFixedSize(150, 36);
    button_sure->setText(QStringLiteral("确定"));
    button_sure->setStyleSheet(QString::fromUtf8(button_sheet));
    button_row->addWidget(button_sure);
    button_cancel = new QPushButton(buttons);
    button_cancel->setObjectName(QStringLiteral("button_cancel"));
    button_cancel->setFixedSize(150, 36);
    button_cancel->setText(QStringLiteral("取消"));
    button_cancel->setStyleSheet(QString::fromUtf8(button_sheet));
    button_row->addWidget(button_cancel);
    button_row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addWidget(buttons);
}

KyMsgBox *KyMsgBox::set_title(const QString &title)
{
    title_text->setText(title);
    return this;
}

KyMsgBox *KyMsgBox::set_content(const QString &text)
{
    content->setText(text);
    return this;
}

KyMsgBox *KyMsgBox::set_button_text(const QString &sure_text, const QString &cancel_text)
{
    button_sure->setText(sure_text);
    button_cancel->setText(cancel_text);
    return this;
}

KyMsgBox *KyMsgBox::set_button_visible(bool sure, bool cancel)
{
    button_sure->setVisible(sure);
    button_cancel->setVisible(cancel);
    return this;
}
