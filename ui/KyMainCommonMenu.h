#pragma once

#include <QList>
#include <QWidget>

#include <memory>

class KyTabButton;

namespace Ui {
class KyMainCommonMenu;
}

// The side menu of the logged-in view: the user's id and level badge, the page tabs (exactly one
// checked) and the phone-app download button.
class KyMainCommonMenu : public QWidget {
    Q_OBJECT
public:
    explicit KyMainCommonMenu(QWidget *parent = nullptr);
    ~KyMainCommonMenu() override;

    // Checks the tab of this index and reports it, when jump is set (the acceleration page's
    // upgrade button asks for the shop this way).
    void select_tab(int index, bool jump);
    // The user's id and the level badge, from the current user data.
    void refresh_user_info();

signals:
    void ontabchanged(int index);

private:
    void check_only(int index);

    std::unique_ptr<Ui::KyMainCommonMenu> ui;
    QList<KyTabButton *> tabs;
};
