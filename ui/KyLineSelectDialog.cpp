/*
 * Shows the line-choice dialog. refresh_tabs splits the app's lines into normal and senior lists,
 * and onTabChanged builds the country column for the active tab. Selecting a country fills
 * shown_lines and the line list, and clicking a line makes it current. Line rows are created
 * lazily through row_widget: a few at once, then whatever scrolls into view. line_latency results
 * update the built rows and the bottom panel as they arrive. first_fill lets only the first fill
 * follow the current line's tab and country. Closing or rejecting requests a single proxy switch.
 */
#include "ui/KyLineSelectDialog.h"

#include "api/vpn_service.h"
#include "core/clash_manager.h"
#include "core/line_latency.h"
#include "model/app_data.h"
#include "ui/KyLineSelectCountryItem.h"
#include "ui/KyLineSelectItem.h"
#include "ui/KyMsgBox.h"
#include "ui/frameless.h"
#include "ui/latency_display.h"
#include "ui/style_sheets.h"
#include "ui_KyLineSelectDialog.h"

#include <QCloseEvent>
#include <QDebug>
#include <QListWidgetItem>
#include <QScrollBar>
#include <QSignalBlocker>

namespace {

// Only refresh_tabs uses this, to pick the opening tab from the current line's node_class. For
// example, class 3 opens tab 1 and class 5 opens tab 2.
constexpr int senior_class = 4;
// Rows built with the list, more than one view of it holds; the others are built as they scroll
// into view. Each row is a form of its own whose styling costs about as much as a plain list of
// a hundred text rows, so a large country built in full would keep the dialog from opening.
constexpr int rows_built_at_once = 8;

} // namespace

KyLineSelectDialog::KyLineSelectDialog(QWidget *parent)
    : KyBaseDialog(parent)
    , ui(std::make_unique<Ui::KyLineSelectDialog>())
{
    ui->setupUi(this);
    setStyleSheet(style_sheets::load(
        { QStringLiteral("dialog.qss"), QStringLiteral("connect.qss"), QStringLiteral("live_figures.qss") }));
    // On the bar itself: a sheet on the list does not reach its bar while an ancestor has one.
    ui->line_list_widget->verticalScrollBar()->setStyleSheet(
        style_sheets::load({ QStringLiteral("ui_scrollbar_01.qss") }));
    frameless::set_up(this, frameless::on_close::release, frameless::help_hint::none);

    connect(ui->button_close, &QToolButton::clicked, this, &QWidget::close);
    // Forgetting the remembered country keeps a selection from one tab being carried into the
    // other.
    connect(ui->tab_normal, &QPushButton::pressed, this, [this] {
        selected_country.clear();
        onTabChanged(1);
    });
    connect(ui->tab_senior, &QPushButton::pressed, this, [this] {
        selected_country.clear();
        onTabChanged(2);
    });
    // Each subscription update rebuilds both tab lists and refills the active tab. The selected
    // country stays selected when it is still present; otherwise the first row is taken.
    connect(vpn_service::instance(), &vpn_service::router_line_updated, this,
            &KyLineSelectDialog::refresh_tabs);
    connect(ui->country_list_widget, &QListWidget::itemSelectionChanged, this,
            &KyLineSelectDialog::onCountryItemSelectionChanged);
    connect(ui->line_list_widget, &QListWidget::itemClicked, this,
            &KyLineSelectDialog::onLineItemSelectionChanged);
    // The bar's range changes once the rows are laid out, its value as the list scrolls.
    connect(ui->line_list_widget->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &KyLineSelectDialog::build_rows_in_view);
    connect(ui->line_list_widget->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &KyLineSelectDialog::build_rows_in_view);
    connect(ui->button_speed_test, &QPushButton::clicked, this, &KyLineSelectDialog::test_shown_lines);
    connect(line_latency::instance(), &line_latency::measured, this,
            &KyLineSelectDialog::on_latency_measured);

    // The first fill follows the current line. panel_line is measured on its own because the
    // current line may belong to a country that is not shown.
    refresh_tabs();
    show_cur_line();
    if (panel_line)
        line_latency::instance()->measure({ panel_line });
    // The subscription's answer comes back through router_line_updated, which refills the dialog.
    vpn_service::instance()->fetch_subscription();
}

KyLineSelectDialog::~KyLineSelectDialog() = default;

void KyLineSelectDialog::refresh_tabs()
{
    const router_line &lines = app_data::instance().lines;
    normal_lines.clear();
    senior_lines.clear();
    lines.normal_lines(normal_lines);
    lines.senior_lines(senior_lines);
    // Only the first fill lets the current line choose the tab; later refreshes keep the tab the
    // user had.
    if (first_fill) {
        if (const std::shared_ptr<ssr_profile> current = lines.cur_line())
            tab = current->node_class < senior_class ? 1 : 2;
    }
    (tab == 2 ? ui->tab_senior : ui->tab_normal)->setChecked(true);
    onTabChanged(tab);
}

void KyLineSelectDialog::onTabChanged(int new_tab)
{
    qDebug().nospace() << "onTabChanged,index=" << new_tab;
    tab = new_tab;
    {
        // The column is emptied with signals blocked, so onCountryItemSelectionChanged does not
        // run while the rows go away.
        const QSignalBlocker blocker(ui->country_list_widget);
        ui->country_list_widget->clear();
    }
    if (first_fill) {
        if (const std::shared_ptr<ssr_profile> current = app_data::instance().lines.cur_line())
            selected_country = current->country;
    }
    const router_line::line_list &tab_lines = tab == 2 ? senior_lines : normal_lines;
    // countries keeps the tab's countries in first-seen order without duplicates. Its index equals
    // the column's row, which onCountryItemSelectionChanged relies on.
    countries.clear();
    for (const std::shared_ptr<ssr_profile> &line : tab_lines) {
        if (!countries.contains(line->country))
            countries << line->country;
    }
    // When the remembered country is not in this tab, row 0 is used. For example, countries [A, B,
    // C] with B selected give row 1, while D selected gives row 0.
    int selected_row = 0;
    for (int row = 0; row < countries.size(); ++row) {
        auto *item = new QListWidgetItem(ui->country_list_widget);
        item->setSizeHint(QSize(148, 53));
        auto *widget = new KyLineSelectCountryItem();
        widget->set_country(countries.at(row));
        ui->country_list_widget->setItemWidget(item, widget);
        if (countries.at(row) == selected_country)
            selected_row = row;
    }
    if (!countries.isEmpty()) {
        selected_country = countries.at(selected_row);
        // Changing the current row emits itemSelectionChanged, which fills the line list through
        // onCountryItemSelectionChanged.
        ui->country_list_widget->setCurrentRow(selected_row);
    } else {
        // No country, no lines: the list must not go on showing the other tab's lines.
        selected_country.clear();
        shown_lines.clear();
        fill_lines();
    }
    first_fill = false;
}

void KyLineSelectDialog::onCountryItemSelectionChanged()
{
    const int row = ui->country_list_widget->currentRow();
    qDebug().nospace() << "onCountryItemSelectionChanged,index=" << row;
    // Skips the -1 row that is reported while the column is empty.
    if (row < 0 || row >= countries.size())
        return;
    const QString country = countries.at(row);
    selected_country = country;
    shown_lines.clear();
    for (const std::shared_ptr<ssr_profile> &line : tab == 2 ? senior_lines : normal_lines) {
        if (line->country == country)
            shown_lines << line;
    }
    fill_lines();
}

void KyLineSelectDialog::fill_lines()
{
    // Clearing the pointer first means row_widget never unmarks a row left over from the previous
    // fill.
    chosen_item.clear();
    {
        const QSignalBlocker blocker(ui->line_list_widget);
        ui->line_list_widget->clear();
    }
    // Every line gets an empty item of fixed height, so the scroll range is right at once. The
    // widgets come later from row_widget.
    for (int i = 0; i < shown_lines.size(); ++i) {
        auto *item = new QListWidgetItem(ui->line_list_widget);
        item->setSizeHint(QSize(420, 56));
    }
    // Builds the first rows_built_at_once rows directly. build_rows_in_view then adds any other
    // visible rows, and the scroll bar's signals add the rest as the user scrolls.
    for (int i = 0; i < qMin(rows_built_at_once, shown_lines.size()); ++i)
        row_widget(i);
    build_rows_in_view();
    // Lines without a fresh result are tested; the rows change as the results come in.
    line_latency::instance()->measure(shown_lines);
}

KyLineSelectItem *KyLineSelectDialog::row_widget(int index)
{
    // Returns nullptr for an index past the list or past shown_lines. An already built row is
    // reused, so repeated calls cost little.
    QListWidgetItem *item = ui->line_list_widget->item(index);
    if (!item || index >= shown_lines.size())
        return nullptr;
    if (auto *built = qobject_cast<KyLineSelectItem *>(ui->line_list_widget->itemWidget(item)))
        return built;
    const std::shared_ptr<ssr_profile> &line = shown_lines.at(index);
    auto *row = new KyLineSelectItem();
    row->set_line(line);
    // The chosen mark follows app_data's current line id at the moment the row is built, not
    // chosen_item.
    const bool is_current = line->node_id == app_data::instance().lines.cur_line_id();
    row->set_chosen(is_current);
    if (is_current) {
        // One chosen mark: the current line may have changed since the rows built earlier.
        if (chosen_item)
            chosen_item->set_chosen(false);
        chosen_item = row;
    }
    // A row built late shows the latest latency result at once instead of waiting for the next
    // measured signal.
    row->show_delay(line_latency::instance()->result(line->node_id));
    ui->line_list_widget->setItemWidget(item, row);
    return row;
}

void KyLineSelectDialog::build_rows_in_view()
{
    QListWidget *list = ui->line_list_widget;
    // Scans rows top to bottom, skipping rows wholly above the viewport and stopping at the first
    // row below it. For example, with 56-pixel rows, no spacing, a 300-pixel viewport and the list
    // scrolled by 120, rows 2 to 7 are built.
    const QRect view = list->viewport()->rect();
    for (int i = 0; i < list->count(); ++i) {
        const QRect rect = list->visualItemRect(list->item(i));
        if (rect.bottom() < view.top())
            continue;
        if (rect.top() > view.bottom())
            break;
        row_widget(i);
    }
}

void KyLineSelectDialog::test_shown_lines()
{
    // Prepending the current line means the bottom panel's line is tested even while another
    // country is shown.
    router_line::line_list targets = shown_lines;
    if (const std::shared_ptr<ssr_profile> current = app_data::instance().lines.cur_line())
        targets.prepend(current);
    line_latency::instance()->measure(targets, true);
}

void KyLineSelectDialog::on_latency_measured(int node_id)
{
    // Only rows already built are updated; rows built later read the result in row_widget instead.
    for (int i = 0; i < ui->line_list_widget->count(); ++i) {
        auto *row = qobject_cast<KyLineSelectItem *>(
            ui->line_list_widget->itemWidget(ui->line_list_widget->item(i)));
        if (row && row->node_id() == node_id)
            row->show_delay(line_latency::instance()->result(node_id));
    }
    // The panel is updated separately because its line need not be among the shown rows.
    if (panel_line && panel_line->node_id == node_id)
        latency_display::apply(ui->cur_line_delay, line_latency::instance()->result(node_id),
                               panel_line->rtts);
}

void KyLineSelectDialog::onLineItemSelectionChanged(QListWidgetItem *item)
{
    qDebug().nospace() << "onLineItemSelectionChanged,index=" << ui->line_list_widget->currentRow();
    // The clicked row is built if it has no widget yet. Clicking the row that is already chosen
    // does nothing.
    auto *row = row_widget(ui->line_list_widget->row(item));
    if (!row || row == chosen_item)
        return;
    router_line &lines = app_data::instance().lines;
    // A line that left the subscription since the fill cannot be chosen any more.
    const std::shared_ptr<ssr_profile> line = lines.find_line(row->node_id());
    if (!line)
        return;
    // A line above the user's vip_level leaves the current line and every mark unchanged.
    if (app_data::instance().user.vip_level < line->node_class) {
        auto *box = new KyMsgBox();
        box->set_title(QStringLiteral("提示"))
            ->set_content(QStringLiteral("vip等级不足！"))
            ->set_button_visible(true, false);
        // The row may be gone once the box returns (a refill while it was open): touch nothing.
        box->exec();
        return;
    }
    // The previous row is held in a QPointer, so a row deleted in the meantime is skipped instead
    // of being touched.
    const QPointer<KyLineSelectItem> previous = chosen_item;
    row->set_chosen(true);
    // Only the stored current line id changes here; the core is switched when the dialog closes or
    // is rejected.
    lines.set_cur_line_id(line->node_id);
    show_cur_line();
    if (previous)
        previous->set_chosen(false);
    chosen_item = row;
}

void KyLineSelectDialog::show_cur_line()
{
    const std::shared_ptr<ssr_profile> line = app_data::instance().lines.cur_line();
    // on_latency_measured uses panel_line to update the panel's delay. With no current line, all
    // three panel fields are emptied.
    panel_line = line;
    ui->cur_line_text->setText(line ? line->line_name : QString());
    if (line)
        latency_display::apply(ui->cur_line_delay, line_latency::instance()->result(line->node_id),
                               line->rtts);
    else
        ui->cur_line_delay->clear();
    ui->cur_line_person_num->setText(line ? QString::number(line->line_person_num) + QStringLiteral("人")
                                          : QString());
}

void KyLineSelectDialog::switch_core_once()
{
    // Whichever of closeEvent and reject runs first requests the switch; every later call returns
    // here.
    if (core_switched)
        return;
    core_switched = true;
    clash_manager::instance()->req_switch_proxy();
}

void KyLineSelectDialog::closeEvent(QCloseEvent *event)
{
    switch_core_once();
    KyBaseDialog::closeEvent(event);
}

void KyLineSelectDialog::reject()
{
    switch_core_once();
    KyBaseDialog::reject();
}
