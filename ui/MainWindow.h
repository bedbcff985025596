#pragma once

#include <QList>
#include <QMainWindow>
#include <QSystemTrayIcon>

#include <memory>

class KyMainCommonMenu;
class KyMainLoginMenu;
class QAction;
class QMenu;
class QTextDocument;
class log_text_dialog;

namespace Ui {
class MainWindow;
}

// The client's only long-lived window: the side menus and pages of the logged-out and logged-in
// views, the notice line, the settings drop-down, the hidden log window, and the tray icon's menu.
// Closing it hides it to the tray; only the tray's "退出" ends the program.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    enum account_view { logged_out_view = 1, logged_in_view = 2 };

    // The tray icon belongs to the application; the window gives it its menu and reacts to it.
    explicit MainWindow(QSystemTrayIcon *tray, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Brings the window back in its restored state, in front, e.g. when a second start wakes us.
    void show_normal();

    void show_account_view(int view);
    void show_page(int index);
    int current_page() const { return page_index; }

    // One tick of the log timer: moves the program log's pending lines into the log document.
    void collect_pending_log();
    QTextDocument *log_document() const { return log_doc; }
    // Null until first opened.
    log_text_dialog *log_window() const { return log_dialog; }
    // The log document keeps this many lines, the newest; a client resident for weeks would
    // otherwise grow without limit.
    static constexpr int log_max_lines = 10000;

    QMenu *tray_menu() const { return menu.get(); }

private slots:
    void on_user_logout();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void terminal_app();
    void trigger_show_window();
    void set_vidoz_state(int st);

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void setup_tray();
    void make_connections();
    void apply_logged_in_layout();
    void on_notice_icon_clicked();

    std::unique_ptr<Ui::MainWindow> ui;
    QSystemTrayIcon *tray;
    std::unique_ptr<QMenu> menu;
    QAction *status_action = nullptr;
    QAction *show_hide_action = nullptr;
    QAction *quit_action = nullptr;
    log_text_dialog *log_dialog = nullptr;
    QTextDocument *log_doc = nullptr;
    KyMainLoginMenu *login_menu = nullptr;
    KyMainCommonMenu *common_menu = nullptr;
    QList<QWidget *> pages;
    int page_index = 0;
    int log_timer_id = -1;
    int log_clicks = 0;
};
