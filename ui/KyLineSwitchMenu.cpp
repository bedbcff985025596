#include "ui/KyLineSwitchMenu.h"

#include "core/clash_manager.h"
#include "model/app_data.h"
#include "ui/KyMsgBox.h"

#include <QActionGroup>

KyLineSwitchMenu::KyLineSwitchMenu(QWidget *parent)
    : QMenu(QStringLiteral("切换线路"), parent)
    , group(new QActionGroup(this))
{
    group->setExclusive(true);
    connect(this, &QMenu::aboutToShow, this, &KyLineSwitchMenu::refill);
    // Native tray menus may be built ahead of showing, so a line change refills at once as well.
    connect(&app_data::instance().lines, &router_line::cur_line_updated, this, &KyLineSwitchMenu::refill);
    refill();
}

void KyLineSwitchMenu::refill()
{
    for (QAction *old : group->actions()) {
        group->removeAction(old);
        removeAction(old);
        old->deleteLater();
    }
    const router_line &lines = app_data::instance().lines;
    const std::shared_ptr<ssr_profile> current = lines.cur_line();
    router_line::line_list offered;
    if (current) {
        // The class as the line dialog's tabs have it (normal or senior), so the submenu offers
        // what the dialog shows beside the current line, lines above the user's level included.
        router_line::line_list same_class;
        lines.senior_lines(same_class);
        if (!same_class.contains(current)) {
            same_class.clear();
            lines.normal_lines(same_class);
        }
        for (const std::shared_ptr<ssr_profile> &line : qAsConst(same_class)) {
            if (line->country == current->country)
                offered << line;
        }
    }
    // The current line is always offered (and checked), even when more than max_lines precede it.
    if (offered.size() > max_lines && offered.indexOf(current) >= max_lines) {
        offered = offered.mid(0, max_lines - 1);
        offered << current;
    }
    offered = offered.mid(0, max_lines);
    for (const std::shared_ptr<ssr_profile> &line : qAsConst(offered)) {
        QAction *entry = addAction(line->line_name);
        entry->setCheckable(true);
        entry->setChecked(line->node_id == current->node_id);
        group->addAction(entry);
        const int node_id = line->node_id;
        connect(entry, &QAction::triggered, this, [this, node_id] { choose(node_id); });
    }
    menuAction()->setEnabled(!offered.isEmpty());
}

bool KyLineSwitchMenu::choose(int node_id)
{
    router_line &lines = app_data::instance().lines;
    const std::shared_ptr<ssr_profile> line = lines.find_line(node_id);
    if (!line)
        return false;
    if (app_data::instance().user.vip_level < line->node_class) {
        // The entry's check mark must go back to the line that stays current.
        refill();
        auto *box = new KyMsgBox();
        box->set_title(QStringLiteral("提示"))
            ->set_content(QStringLiteral("vip等级不足！"))
            ->set_button_visible(true, false);
        box->exec();
        return false;
    }
    if (lines.cur_line_id() != node_id)
        lines.set_cur_line_id(node_id);
    // Does nothing while no core runs; the next start selects the current line.
    clash_manager::instance()->req_switch_proxy();
    return true;
}
