#pragma once

#include <QMenu>

// The tray's "切换线路" submenu: the lines of the current line's class and country, the current
// one checked. Choosing one makes it current under the line dialog's level check and switches a
// running core to it at once.
class KyLineSwitchMenu : public QMenu {
    Q_OBJECT
public:
    static constexpr int max_lines = 20;

    explicit KyLineSwitchMenu(QWidget *parent = nullptr);

    // Refills the entries from the current lines; runs before each showing and on a line change.
    void refill();
    // What choosing the entry of node_id does; false when the level check refused it.
    bool choose(int node_id);

private:
    QActionGroup *group;
};
