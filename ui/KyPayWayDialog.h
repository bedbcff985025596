#pragma once

#include "ui/KyBaseDialog.h"

#include <memory>

class QListWidgetItem;

namespace Ui {
class KyPayWayDialog;
}

// "支付中心": the user picks the payment channel for an order. The first channel is chosen when
// the list fills; "确定" reports the chosen channel's id and closes. Deletes itself when closed.
class KyPayWayDialog : public KyBaseDialog {
    Q_OBJECT
public:
    explicit KyPayWayDialog(QWidget *parent = nullptr);
    ~KyPayWayDialog() override;

    void fill_channels();
    void sure_pay_way();

    int selected_channel_id() const { return selected_id; }

signals:
    void pay_channel_cliecked(int channel_id);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void on_current_row_changed(QListWidgetItem *current, QListWidgetItem *previous);
    void tie_scroll_bars();

    std::unique_ptr<Ui::KyPayWayDialog> ui;
    int selected_id = -1;
};
