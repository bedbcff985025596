#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class KyMainSettingsMenu;
}

// The settings drop-down under the top bar's settings button: log out, and the about entry.
class KyMainSettingsMenu : public QWidget {
    Q_OBJECT
public:
    explicit KyMainSettingsMenu(QWidget *parent = nullptr);
    ~KyMainSettingsMenu() override;

    // Closes the drop-down, opens the web site and writes the build information into the log
    // (the log window shows it; no dialog of its own).
    void show_about_dialog();

private:
    std::unique_ptr<Ui::KyMainSettingsMenu> ui;
};
