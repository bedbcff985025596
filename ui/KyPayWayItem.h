#pragma once

#include "model/pay_channel_item.h"

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class KyPayWayItem;
}

// One payment channel row of the payment dialog, with a mark for the chosen channel.
class KyPayWayItem : public QWidget {
    Q_OBJECT
public:
    explicit KyPayWayItem(QWidget *parent = nullptr);
    ~KyPayWayItem() override;

    void set_channel(const pay_channel_item &channel);
    void select_status_changed(bool selected);

    int id() const { return channel_id; }
    QString pay_server() const { return channel_server; }
    bool is_marked() const { return marked; }

private:
    std::unique_ptr<Ui::KyPayWayItem> ui;
    QString channel_server;
    int channel_id = 0;
    bool marked = false;
};
