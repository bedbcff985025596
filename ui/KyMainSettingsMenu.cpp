#include "ui/KyMainSettingsMenu.h"

#include "base/program_log.h"
#include "model/app_data.h"
#include "ui/build_info.h"
#include "ui/url_opener.h"
#include "ui_KyMainSettingsMenu.h"

KyMainSettingsMenu::KyMainSettingsMenu(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KyMainSettingsMenu>())
{
    ui->setupUi(this);
    // The card picture comes from the style sheet, which a plain QWidget subclass only paints with this.
    setAttribute(Qt::WA_StyledBackground);

    // Logging out drops the session; the window turns to the logged-out view on the account
    // service's expiry signal and ends the connection there, as for a session the service ended.
    connect(ui->button_exit, &QPushButton::clicked, this,
            [] { app_data::instance().cookie.notice_cookie_expired(); });
    connect(ui->button_about, &QPushButton::clicked, this, &KyMainSettingsMenu::show_about_dialog);
}

KyMainSettingsMenu::~KyMainSettingsMenu() = default;

void KyMainSettingsMenu::show_about_dialog()
{
    hide();
    url_opener::open(app_data::instance().config.website);
    write_log(LOG_INFO, QStringLiteral("Ky"), build_info::about_text());
}
