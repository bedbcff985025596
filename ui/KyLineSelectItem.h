#pragma once

#include "model/ssr_profile.h"

#include <QWidget>

#include <memory>

namespace Ui {
class KyLineSelectItem;
}

// One row of the line dialog's line list: name, note, people online, delay and the chosen mark.
// It shares the line it shows, so a row stays valid after the line list was replaced.
class KyLineSelectItem : public QWidget {
    Q_OBJECT
public:
    explicit KyLineSelectItem(QWidget *parent = nullptr);
    ~KyLineSelectItem() override;

    void set_line(std::shared_ptr<ssr_profile> line);
    void set_chosen(bool chosen);
    // A line_latency result for the shown line; without one the subscription's delay stands.
    void show_delay(int measured);
    bool is_chosen() const { return chosen; }
    int node_id() const;
    std::shared_ptr<ssr_profile> line() const { return shown; }

private:
    std::unique_ptr<Ui::KyLineSelectItem> ui;
    std::shared_ptr<ssr_profile> shown;
    bool chosen = false;
};
