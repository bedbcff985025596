#pragma once

#include <QMainWindow>

// The client's main window. For now a plain titled window; the pages and menus come later.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Brings the window back in its restored state, in front, e.g. when a second start wakes us.
    void show_normal();
};
