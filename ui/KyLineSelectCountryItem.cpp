/*
 * Builds one row of the country column. set_country stores the name, shows it as text and loads
 * the picture that icon_path picks. icon_path looks the name up in a fixed five-entry table and
 * falls back to a shared neutral icon when it finds no match.
 */
#include "ui/KyLineSelectCountryItem.h"

#include "ui/picture_loader.h"
#include "ui_KyLineSelectCountryItem.h"

#include <QPixmap>

namespace {

struct country_icon {
    const char *name;
    const char *icon;
};

const country_icon known_countries[] = {
    { "香港", ":/resources/ic_country_hongkong.png" },    { "日本", ":/resources/ic_country_japan.png" },
    { "新加坡", ":/resources/ic_country_singapore.png" }, { "台湾", ":/resources/ic_country_taiwan.png" },
    { "美国", ":/resources/ic_country_usa.png" },
};

} // namespace

KyLineSelectCountryItem::KyLineSelectCountryItem(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KyLineSelectCountryItem>())
{
    ui->setupUi(this);
}

KyLineSelectCountryItem::~KyLineSelectCountryItem() = default;

QString KyLineSelectCountryItem::icon_path(const QString &country)
{
    // The search is linear over five entries. The UTF-8 names are decoded and compared exactly, so
    // only an identical country string finds its flag.
    for (const country_icon &each : known_countries) {
        if (country == QString::fromUtf8(each.name))
            return QString::fromLatin1(each.icon);
    }
    return QStringLiteral(":/resources/ic_country_unkonwn.png");
}

void KyLineSelectCountryItem::set_country(const QString &country)
{
    name = country;
    ui->text->setText(country);
    ui->icon->setPixmap(load_picture(icon_path(country)));
}
