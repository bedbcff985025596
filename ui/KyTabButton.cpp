#include "ui/KyTabButton.h"

#include "ui/picture_loader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>

KyTabButton::KyTabButton(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("KyTabButton"));
    setFixedSize(144, 35);
    setWindowTitle(QStringLiteral("Form"));

    // Created first so that it stays behind the row of icon and text.
    back = new QLabel(this);
    back->setObjectName(QStringLiteral("back"));
    back->setGeometry(0, 0, 144, 35);
    back->setStyleSheet(QStringLiteral("background-color: rgb(255, 255, 0);"));

    widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setGeometry(0, 0, 144, 35);
    auto *row = new QHBoxLayout(widget);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
    row->addItem(new QSpacerItem(6, 14, QSizePolicy::Expanding, QSizePolicy::Minimum));
    icon = new QLabel(widget);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(load_picture(QStringLiteral(":/resources/ic_main_mine_02.png")));
    row->addWidget(icon);
    row->addItem(new QSpacerItem(17, 14, QSizePolicy::Fixed, QSizePolicy::Minimum));
    text = new QLabel(widget);
    text->setObjectName(QStringLiteral("text"));
    text->setText(QStringLiteral("用户中心"));
    row->addWidget(text);
    row->addItem(new QSpacerItem(7, 14, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

void KyTabButton::set_checked(bool state)
{
    if (state == checked)
        return;
    checked = state;
    refresh_look();
    emit onchecked(checked);
}

void KyTabButton::set_icons(const QString &checked_icon_path, const QString &unchecked_icon_path)
{
    checked_icon = checked_icon_path;
    unchecked_icon = unchecked_icon_path;
    refresh_look();
}

void KyTabButton::set_text(const QString &label_text)
{
    text->setText(label_text);
}

void KyTabButton::mousePressEvent(QMouseEvent *)
{
    if (checked)
        return;
    checked = true;
    refresh_look();
    emit onchecked(true);
}

void KyTabButton::refresh_look()
{
    if (checked) {
        icon->setPixmap(load_picture(checked_icon));
        back->setStyleSheet(QStringLiteral("background-color:rgba(87, 133, 211, 255);"));
        text->setStyleSheet(QStringLiteral("color:rgb(255, 255, 255);"));
    } else {
        icon->setPixmap(load_picture(unchecked_icon));
        back->setStyleSheet(QStringLiteral("background-color:rgba(87, 133, 211, 0);"));
        text->setStyleSheet(QStringLiteral("color:rgb(44, 81, 123);"));
    }
}
