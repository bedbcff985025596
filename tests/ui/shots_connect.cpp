// Pictures of the acceleration page in each connection state and of the line selection dialog.
#include "connect_fixture.h"
#include "core/clash_manager.h"
#include "screenshots.h"
#include "ui/KyLineSelectDialog.h"
#include "ui/KyMsgBox.h"
#include "ui/KyVidOzFragment.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

constexpr qint64 gb = Q_INT64_C(1) << 30;
constexpr qint64 day_ms = 86400000;

clash_manager *quiet_manager()
{
    // The manager resets the desktop proxy when it first appears: the tool's test_env keeps that in a
    // keyfile of its own, away from the desktop.
    static QTemporaryDir root;
    static bool once = [] {
        // Nothing to subscribe from: the dialog's re-fetch goes to a closed loopback port.
        app_data::instance().user.sub_link.ssr = QStringLiteral("http://127.0.0.1:9/ssr");
        app_data::instance().user.sub_link.clashr = QStringLiteral("http://127.0.0.1:9/clash");
        return true;
    }();
    Q_UNUSED(once)
    clash_manager *manager = clash_manager::instance();
    manager->set_core_dir(QDir(root.path()).filePath(QStringLiteral("clash")));
    return manager;
}

QWidget *page(int vip_level, int state)
{
    clash_manager *manager = quiet_manager();
    set_connect_user(vip_level, 37 * day_ms + 5 * 3600000 + 12 * 60000, qint64(208.5 * (1 << 20)));
    load_sandbox_lines();
    auto *fragment = new KyVidOzFragment();
    fragment->set_clock([] { return Q_INT64_C(1700000000000); });
    fragment->refresh_account();
    emit manager->proxy_state_updated(state);
    // The clock's next tick, within the settle time, shows an hour into the connection.
    fragment->set_clock([] { return Q_INT64_C(1700000000000) + 3723000; });
    return fragment;
}

QWidget *page_expiring()
{
    clash_manager *manager = quiet_manager();
    set_connect_user(2, 3 * 3600000 + 2 * 60000, 200 * gb);
    auto *fragment = new KyVidOzFragment();
    fragment->refresh_account();
    emit manager->proxy_state_updated(PROXY_STOPPED);
    return fragment;
}

QWidget *expiry_box()
{
    KyMsgBox *box = KyVidOzFragment::make_expiry_box();
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    return box;
}

QWidget *line_dialog(int vip_level, int cur_node_id)
{
    quiet_manager();
    set_connect_user(vip_level, 30 * day_ms, 50 * gb);
    load_sandbox_lines();
    app_data::instance().lines.set_cur_line_id(cur_node_id);
    auto *dialog = new KyLineSelectDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog;
}

const screenshot_registrar connect_shots({
    { "vidoz_stopped_level1", [] { return page(1, PROXY_STOPPED); }, 400 },
    { "vidoz_starting", [] { return page(4, PROXY_STARTING); }, 400 },
    { "vidoz_running", [] { return page(4, PROXY_RUNNING); }, 1300 },
    { "vidoz_stopping", [] { return page(4, PROXY_STOPPING); }, 400 },
    { "vidoz_expiring_unlimited", page_expiring, 400 },
    { "vidoz_refusal_box", expiry_box, 100 },
    { "line_dialog_normal", [] { return line_dialog(3, 102); }, 200 },
    { "line_dialog_senior", [] { return line_dialog(4, 401); }, 200 },
});

} // namespace
