#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class KyMainLoginMenu;
}

// The side menu of the logged-out view: background, logo and the phone-app download button.
class KyMainLoginMenu : public QWidget {
    Q_OBJECT
public:
    explicit KyMainLoginMenu(QWidget *parent = nullptr);
    ~KyMainLoginMenu() override;

private:
    std::unique_ptr<Ui::KyMainLoginMenu> ui;
};
