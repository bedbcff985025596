#pragma once

#include "model/router_line.h"
#include "ui/KyBaseDialog.h"

#include <QPointer>
#include <QStringList>

#include <memory>

class KyLineSelectItem;
class QListWidgetItem;

namespace Ui {
class KyLineSelectDialog;
}

// Lets the user choose the current line: normal and senior tabs, a country column and the
// country's lines. Fetches the subscription again when it opens and fills itself anew when the
// lines arrive; on closing, the core is switched to the current line. Deletes itself when closed.
class KyLineSelectDialog : public KyBaseDialog {
    Q_OBJECT
public:
    explicit KyLineSelectDialog(QWidget *parent = nullptr);
    ~KyLineSelectDialog() override;

    void refresh_tabs();
    void onTabChanged(int tab);
    void onCountryItemSelectionChanged();
    void onLineItemSelectionChanged(QListWidgetItem *item);
    void show_cur_line();

    int current_tab() const { return tab; }
    QString current_country() const { return selected_country; }

protected:
    void closeEvent(QCloseEvent *event) override;
    // Escape ends the dialog without a close event; it switches the core all the same.
    void reject() override;

private:
    void fill_lines();
    // The row widget of the line list's row `index`, built when it has none yet.
    KyLineSelectItem *row_widget(int index);
    void build_rows_in_view();
    // Tests the shown lines and the current one again, whatever their last result.
    void test_shown_lines();
    void on_latency_measured(int node_id);
    void switch_core_once();

    std::unique_ptr<Ui::KyLineSelectDialog> ui;
    router_line::line_list normal_lines;
    router_line::line_list senior_lines;
    QStringList countries;
    router_line::line_list shown_lines;
    int tab = 1;
    QString selected_country;
    // The row showing the current line; the list owns it and may drop it on the next fill.
    QPointer<KyLineSelectItem> chosen_item;
    bool first_fill = true;
    bool core_switched = false;
    // The line the bottom panel shows; its delay follows new measurements.
    std::shared_ptr<ssr_profile> panel_line;
};
