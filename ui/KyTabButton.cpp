/*
 * Draws a side-menu tab in its checked or unchecked state. Both set_checked and a mouse press
 * change the state. After that, refresh_look swaps the icon and restyles the back and text labels,
 * and onchecked reports the new state. set_icons only stores the two paths and redraws.
 */
#include "ui/KyTabButton.h"

#include "ui/picture_loader.h"
#include "ui/style_sheets.h"
#include "ui_KyTabButton.h"

#include <QStyle>

KyTabButton::KyTabButton(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KyTabButton>())
{
    ui->setupUi(this);
    setStyleSheet(style_sheets::load({ QStringLiteral("tab_button.qss") }));
}

KyTabButton::~KyTabButton() = default;

void KyTabButton::set_checked(bool state)
{
    // Only a real change redraws and emits, so repeating the current state sends no onchecked.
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
    ui->text->setText(label_text);
}

void KyTabButton::mousePressEvent(QMouseEvent *)
{
    // A press on a checked tab does nothing and emits nothing, so a click can only turn the tab
    // on.
    if (checked)
        return;
    checked = true;
    refresh_look();
    emit onchecked(true);
}

void KyTabButton::refresh_look()
{
    // The icon shown depends on checked, so icon paths set later take effect at once through
    // set_icons.
    ui->icon->setPixmap(load_picture(checked ? checked_icon : unchecked_icon));
    // The colours of both states are in the tab's sheet, which selects on this property.
    const QString state = checked ? QStringLiteral("checked") : QStringLiteral("unchecked");
    for (QWidget *label : { static_cast<QWidget *>(ui->back), static_cast<QWidget *>(ui->text) }) {
        label->setProperty("tab_state", state);
        // Property selectors are matched when the style polishes the widget.
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
}
