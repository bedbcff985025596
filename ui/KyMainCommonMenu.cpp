#include "ui/KyMainCommonMenu.h"

#include "api/account_service.h"
#include "model/app_data.h"
#include "model/membership_levels.h"
#include "ui/KyTabButton.h"
#include "ui/picture_loader.h"
#include "ui/url_opener.h"
#include "ui_KyMainCommonMenu.h"

#include <QPixmap>

namespace {

struct tab_look {
    const char *text;
    const char *checked_icon;
    const char *unchecked_icon;
    bool visible;
};

// In page order: the tab's index is the page index it opens.
const tab_look tab_looks[] = {
    { "网络加速", ":/resources/ic_main_js_01.png", ":/resources/ic_main_js_02.png", true },
    { "充值续费", ":/resources/ic_main_shop_01.png", ":/resources/ic_main_shop_02.png", true },
    { "福利中心", ":/resources/ic_main_gift_01.png", ":/resources/ic_main_gift_02.png", false },
    { "用户中心", ":/resources/ic_main_mine_01.png", ":/resources/ic_main_mine_02.png", false },
};

// Shown for a level the table does not know (0 once a membership is gone, or a future level).
const char *const unknown_level_badge = ":/resources/ic_home_vip_name_05.png";

} // namespace

KyMainCommonMenu::KyMainCommonMenu(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KyMainCommonMenu>())
{
    ui->setupUi(this);
    // The form's sample id is no one's; the id appears with the first user data.
    ui->label_id->clear();
    tabs = { ui->tab_wljs, ui->tab_czxf, ui->tab_flzx, ui->tab_yhzx };
    for (int i = 0; i < tabs.size(); ++i) {
        const tab_look &look = tab_looks[i];
        tabs[i]->set_icons(QString::fromUtf8(look.checked_icon), QString::fromUtf8(look.unchecked_icon));
        tabs[i]->set_text(QString::fromUtf8(look.text));
        tabs[i]->setVisible(look.visible);
    }
    // Checked before the tab signals are connected, so building the menu reports no tab change.
    tabs[0]->set_checked(true);

    for (int i = 0; i < tabs.size(); ++i) {
        connect(tabs[i], &KyTabButton::onchecked, this, [this, i](bool state) {
            if (!state)
                return;
            check_only(i);
            emit ontabchanged(i);
        });
    }
    connect(ui->button_download, &QPushButton::clicked, this,
            [] { url_opener::open(app_data::instance().config.website); });
    connect(account_service::instance(), &account_service::user_data_updated, this,
            &KyMainCommonMenu::refresh_user_info);
}

KyMainCommonMenu::~KyMainCommonMenu() = default;

void KyMainCommonMenu::check_only(int index)
{
    for (int i = 0; i < tabs.size(); ++i)
        tabs[i]->set_checked(i == index);
}

void KyMainCommonMenu::select_tab(int index, bool jump)
{
    if (!jump || index < 0 || index >= tabs.size())
        return;
    check_only(index);
    emit ontabchanged(index);
}

void KyMainCommonMenu::refresh_user_info()
{
    const user_data &user = app_data::instance().user;
    ui->label_id->setText(QStringLiteral("ID: ") + QString::number(user.id));
    const membership_level *level = membership_levels::find(user.vip_level);
    const QString badge = !level       ? QString::fromUtf8(unknown_level_badge)
        : user.remaining_time_ms() > 0 ? level->icon_running
                                       : level->icon_ended;
    ui->vip_text->setPixmap(load_picture(badge));
}
