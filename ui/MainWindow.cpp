#include "ui/MainWindow.h"

#include "api/account_service.h"
#include "api/api_service.h"
#include "api/notice_service.h"
#include "base/app_names.h"
#include "base/program_log.h"
#include "base/read_text_file.h"
#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "core/when_core_settled.h"
#include "model/app_data.h"
#include "ui/KyLineSwitchMenu.h"
#include "ui/KyLoginFragment.h"
#include "ui/KyMainCommonMenu.h"
#include "ui/KyMainLoginMenu.h"
#include "ui/KyShopFragment.h"
#include "ui/KyVidOzFragment.h"
#include "ui/build_info.h"
#include "ui/log_text_dialog.h"
#include "ui/url_opener.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QDebug>
#include <QMenu>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

namespace {

const int log_clicks_to_open = 10;

QString state_word(int st)
{
    switch (st) {
    case PROXY_STOPPED:
        return QStringLiteral("未加速");
    case PROXY_STARTING:
        return QStringLiteral("正在启动...");
    case PROXY_RUNNING:
        return QStringLiteral("加速中");
    case PROXY_STOPPING:
        return QStringLiteral("正在断开...");
    default:
        return QString();
    }
}

} // namespace

MainWindow::MainWindow(QSystemTrayIcon *tray_icon, QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::MainWindow>())
    , tray(tray_icon)
    , menu(std::make_unique<QMenu>())
{
    status_action = menu->addAction(QStringLiteral("代理状态: 未加速"));
    status_action->setEnabled(false);
    menu->addSeparator();
    show_hide_action = menu->addAction(QStringLiteral("隐藏窗口"));
    menu->addMenu(new KyLineSwitchMenu(menu.get()));
    quit_action = menu->addAction(QStringLiteral("退出"));
    // The log window is made when first opened (ten clicks away, and its text view costs a font
    // look-up at start); the document collects from the start.
    log_doc = new QTextDocument(this);
    log_doc->setMaximumBlockCount(log_max_lines);
    log_doc->setUndoRedoEnabled(false);

    // The sheet first: the form's widgets are then styled once as they are made, not made with the
    // plain style and all restyled afterwards.
    setStyleSheet(read_text_file(QStringLiteral(":/qss/main.qss")));
    ui->setupUi(this);

    setWindowTitle(app_names::product());
    login_menu = new KyMainLoginMenu(ui->leftGroup);
    common_menu = new KyMainCommonMenu(ui->leftGroup);
    ui->leftGroup->layout()->addWidget(login_menu);
    ui->leftGroup->layout()->addWidget(common_menu);
    pages = { ui->fragment_vidoz, ui->fragment_shop };
    ui->settings->hide();

    if (app_data::instance().cookie.is_cookie_expired()) {
        show_account_view(logged_out_view);
    } else {
        // The session is believed good: show the logged-in layout while the user's data loads;
        // an expired session turns it to the logged-out view through the account service.
        apply_logged_in_layout();
        api_service::user_info(true);
    }

    qDebug().noquote() << "app channel: " + build_info::channel();
    qDebug().noquote() << "app version: " + build_info::version();
    qDebug().noquote() << "git version: " + build_info::git_description();
    qDebug().noquote() << " build time: " + build_info::build_time();

    setup_tray();
    ui->menuBar->hide();
    // A menu bar watches every event of its window for its Alt key navigation; the hidden, empty one
    // has nothing to navigate, and the window gets about sixty repaint requests a second while shown.
    removeEventFilter(ui->menuBar);
    make_connections();

    ui->notice_text->set_text(app_data::instance().notice.content);
    log_timer_id = startTimer(1000, Qt::CoarseTimer);
}

MainWindow::~MainWindow()
{
    // Made after the document it shows, it must go first.
    delete log_dialog;
    if (tray && tray->contextMenu() == menu.get())
        tray->setContextMenu(nullptr);
}

void MainWindow::setup_tray()
{
    connect(show_hide_action, &QAction::triggered, this, &MainWindow::trigger_show_window);
    connect(quit_action, &QAction::triggered, this, &MainWindow::terminal_app);
    if (!tray)
        return;
    tray->setIcon(QIcon(QStringLiteral(":/resources/ic_tray.png")));
    QString host = QUrl(app_data::instance().config.website).host();
    if (host.isEmpty())
        host = QUrl(app_data::instance().config.api_url()).host();
    tray->setToolTip(app_names::product() + QStringLiteral("\n") + host);
    tray->setVisible(true);
    tray->setContextMenu(menu.get());
    connect(tray, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
}

void MainWindow::make_connections()
{
    connect(common_menu, &KyMainCommonMenu::ontabchanged, this, &MainWindow::show_page);
    connect(ui->fragment_vidoz, &KyVidOzFragment::on_level_up_button_click, common_menu,
            &KyMainCommonMenu::select_tab);
    connect(ui->fragment_login, &KyLoginFragment::loginfinished, this,
            [this] { show_account_view(logged_in_view); });
    connect(ui->button_kefu, &QToolButton::clicked, this,
            [] { url_opener::open(app_data::instance().config.pc_qq_chat); });
    connect(ui->button_settings, &QToolButton::clicked, this, [this] {
        ui->settings->setVisible(!ui->settings->isVisible());
        ui->settings->raise();
    });
    connect(account_service::instance(), &account_service::user_login_cookie_expired, this,
            &MainWindow::on_user_logout);
    connect(notice_service::instance(), &notice_service::ky_notice_updated, this,
            [this] { ui->notice_text->set_text(app_data::instance().notice.content); });
    connect(clash_manager::instance(), &clash_manager::proxy_state_updated, this,
            &MainWindow::set_vidoz_state);
    connect(ui->laba, &KyWidget::clicked, this, &MainWindow::on_notice_icon_clicked);
}

void MainWindow::show_normal()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::on_user_logout()
{
    show_account_view(logged_out_view);
    // Whether the user logged out or the service ended the session ("未登录"), no core may keep
    // running, with the desktop proxy pointing at it, for a user who is gone.
    if (clash_manager::exists())
        clash_manager::instance()->stop_process(false);
}

void MainWindow::show_account_view(int view)
{
    if (view == logged_out_view) {
        ui->settings->hide();
        login_menu->show();
        common_menu->hide();
        ui->fragment_login->show();
        for (QWidget *page : qAsConst(pages))
            page->hide();
        return;
    }
    common_menu->refresh_user_info();
    ui->fragment_vidoz->refresh_account();
    apply_logged_in_layout();
}

void MainWindow::apply_logged_in_layout()
{
    login_menu->hide();
    common_menu->show();
    ui->fragment_login->hide();
    show_page(page_index);
}

void MainWindow::show_page(int index)
{
    page_index = index;
    for (int i = 0; i < pages.size(); ++i)
        pages[i]->setVisible(i == index);
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    menu->menuAction()->setEnabled(true);
    if (reason == QSystemTrayIcon::Trigger) {
        trigger_show_window();
    } else if (reason == QSystemTrayIcon::DoubleClick && (isHidden() || isMinimized())) {
        // A double click arrives after the click of its first press; it only ever shows the
        // window, so the pair never ends with the window hidden.
        trigger_show_window();
    }
}

void MainWindow::trigger_show_window()
{
    if (isHidden() || isMinimized()) {
        show_normal();
        show_hide_action->setText(QStringLiteral("隐藏窗口"));
    } else {
        hide();
    }
    menu->menuAction()->setEnabled(true);
}

void MainWindow::terminal_app()
{
    // The loop ends only when the proxy is cleared and the core has gone, so nothing is left
    // pointing at a core that is gone.
    quit_when_core_settled();
}

void MainWindow::set_vidoz_state(int st)
{
    status_action->setText(QStringLiteral("状态: ") + state_word(st));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    hide();
}

void MainWindow::hideEvent(QHideEvent *event)
{
    show_hide_action->setText(QStringLiteral("显示窗口"));
    // A minimised window goes to the tray as well.
    if (event->spontaneous() && isMinimized())
        hide();
    QMainWindow::hideEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    show_hide_action->setText(QStringLiteral("隐藏窗口"));
    QMainWindow::showEvent(event);
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    ui->settings->hide();
    QMainWindow::mousePressEvent(event);
}

void MainWindow::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == log_timer_id)
        collect_pending_log();
    else
        QMainWindow::timerEvent(event);
}

void MainWindow::collect_pending_log()
{
    const QString text = take_pending_log().trimmed();
    if (text.isEmpty())
        return;
    QTextCursor cursor(log_doc);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("\r\n") + text);
    cursor.endEditBlock();
}

void MainWindow::on_notice_icon_clicked()
{
    if (++log_clicks < log_clicks_to_open)
        return;
    log_clicks = 0;
    if (!log_dialog) {
        log_dialog = new log_text_dialog(this);
        log_dialog->set_document(log_doc);
    }
    log_dialog->show();
    log_dialog->raise();
}
