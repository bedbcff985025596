/*
 * Builds the logged-out side menu's form and makes its download button open the configured web
 * site, as the logged-in menu's does.
 */
#include "ui/KyMainLoginMenu.h"

#include "model/app_data.h"
#include "ui/url_opener.h"
#include "ui_KyMainLoginMenu.h"

KyMainLoginMenu::KyMainLoginMenu(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KyMainLoginMenu>())
{
    ui->setupUi(this);
    connect(ui->button_download, &QPushButton::clicked, this,
            [] { url_opener::open(app_data::instance().config.website); });
}

KyMainLoginMenu::~KyMainLoginMenu() = default;
