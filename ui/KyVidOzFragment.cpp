/*
 * Drives the acceleration page from the proxy core manager's reports. set_proxy_state maps each
 * reported state to one visible group and one playing animation, and starts or stops the
 * connection clock. Clicks on the groups only call the manager. Account labels refresh on the
 * account service's signal, and the mode radios follow the core's configs. Three timers poll the
 * user's data while the page is shown, re-check the remaining time and tick the clock, which reads
 * the replaceable now function.
 */
#include "ui/KyVidOzFragment.h"

#include "api/account_service.h"
#include "api/api_service.h"
#include "core/clash_manager.h"
#include "core/traffic_monitor.h"
#include "model/app_data.h"
#include "ui/KyLineSelectDialog.h"
#include "ui/KyMsgBox.h"
#include "ui/KySFAnimation.h"
#include "ui/speed_text.h"
#include "ui/style_sheets.h"
#include "ui/vidoz_display.h"
#include "ui_KyVidOzFragment.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDebug>
#include <QStyle>
#include <QTimer>

namespace {

// Shared by all three animations of the connect area.
constexpr int animation_frames = 60;
constexpr int animation_fps = 30;

} // namespace

KyVidOzFragment::KyVidOzFragment(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KyVidOzFragment>())
    , now([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    ui->setupUi(this);
    setStyleSheet(style_sheets::load({ QStringLiteral("connect.qss"), QStringLiteral("live_figures.qss") }));
    mode_group = new QButtonGroup(this);

    anim_connected
        = new KySFAnimation(animation_frames, animation_fps,
                            QStringLiteral(":/resources/connected/connected"), ui->group_animation);
    anim_connected->setObjectName(QStringLiteral("anim_connected"));
    anim_connecting
        = new KySFAnimation(animation_frames, animation_fps,
                            QStringLiteral(":/resources/connecting/connecting"), ui->group_animation);
    anim_connecting->setObjectName(QStringLiteral("anim_connecting"));
    anim_normal = new KySFAnimation(animation_frames, animation_fps,
                                    QStringLiteral(":/resources/normal/normal"), ui->group_animation);
    anim_normal->setObjectName(QStringLiteral("anim_normal"));
    // All three start hidden at the group's origin; play_only later shows exactly one of them.
    for (KySFAnimation *animation : { anim_connected, anim_connecting, anim_normal }) {
        animation->move(0, 0);
        animation->hide();
        // Clicks go to the state group above, never to the picture.
        animation->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The card under the dials stays as it is while they turn.
        animation->set_still_background(true);
    }
    // setChecked does not emit idClicked, so this default sends no mode request.
    ui->radio_rule->setChecked(true);
    mode_group->addButton(ui->radio_rule, MODE_RULE);
    mode_group->addButton(ui->radio_global, MODE_GLOBAL);
    mode_group->setExclusive(true);
    connect(mode_group, &QButtonGroup::idClicked, this, &KyVidOzFragment::buttonGroupSlot);

    // Shows the stopped look before any report arrives. This also sets state to PROXY_STOPPED and
    // starts anim_normal.
    set_proxy_state(PROXY_STOPPED);

    connect(ui->cur_line_button, &QPushButton::clicked, this, &KyVidOzFragment::open_line_dialog);
    connect(ui->line_arrow, &KyWidget::clicked, this, &KyVidOzFragment::open_line_dialog);
    connect(ui->upLevel, &QPushButton::clicked, this, &KyVidOzFragment::level_up_button_click);
    connect(&app_data::instance().lines, &router_line::cur_line_updated, this,
            &KyVidOzFragment::show_cur_line);
    connect(account_service::instance(), &account_service::user_data_updated, this,
            &KyVidOzFragment::refresh_account);
    connect(ui->group_normal, &KyWidget::clicked, this, &KyVidOzFragment::request_connect);
    clash_manager *manager = clash_manager::instance();
    // Clicking the connected group asks the manager to stop; the page itself is not changed here.
    connect(ui->group_connected, &KyWidget::clicked, this, [manager] { manager->stop_process(false); });
    connect(manager, &clash_manager::proxy_state_updated, this, &KyVidOzFragment::set_proxy_state);
    connect(manager, &clash_manager::configs_updated, this, &KyVidOzFragment::sync_mode_from_core);
    connect(
        traffic_monitor::instance(), &traffic_monitor::speed_updated, this,
        [this](qint64 up, qint64 down) { ui->tips_connected_speed->setText(speed_text::up_down(up, down)); });

    user_data_timer = new QTimer(this);
    user_data_timer->setObjectName(QStringLiteral("user_data_timer"));
    // Every 30 s while the page is shown, the user's info is requested again; showEvent and
    // hideEvent start and stop this timer.
    user_data_timer->setInterval(30000);
    connect(user_data_timer, &QTimer::timeout, this, [] { api_service::user_info(false); });
    // No interval is set here: refresh_remaining_time starts this timer at 5 s only when the shown
    // text needs re-checking.
    remaining_time_timer = new QTimer(this);
    remaining_time_timer->setObjectName(QStringLiteral("remaining_time_timer"));
    connect(remaining_time_timer, &QTimer::timeout, this, &KyVidOzFragment::refresh_remaining_time);
    clock_timer = new QTimer(this);
    clock_timer->setObjectName(QStringLiteral("clock_timer"));
    clock_timer->setInterval(1000);
    connect(clock_timer, &QTimer::timeout, this, &KyVidOzFragment::refresh_clock);

    // Shows the line already current at construction, because cur_line_updated covers only later
    // changes.
    show_cur_line();
}

KyVidOzFragment::~KyVidOzFragment() = default;

void KyVidOzFragment::set_clock(std::function<qint64()> now_ms)
{
    now = std::move(now_ms);
}

void KyVidOzFragment::level_up_button_click()
{
    emit on_level_up_button_click(1, true);
}

void KyVidOzFragment::buttonGroupSlot(int id)
{
    qDebug().nospace() << "KyVidOzFragment::buttonGroupSlot " << id;
    // Any id other than MODE_RULE is sent as MODE_GLOBAL.
    clash_manager::instance()->req_switch_mode(id == MODE_RULE ? MODE_RULE : MODE_GLOBAL);
}

void KyVidOzFragment::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    user_data_timer->start();
}

void KyVidOzFragment::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    user_data_timer->stop();
}

void KyVidOzFragment::show_group(QWidget *group)
{
    // Exactly one of the four groups ends up visible; a widget that is not among them hides all
    // four.
    for (QWidget *each : { static_cast<QWidget *>(ui->group_normal), ui->group_connecting,
                           static_cast<QWidget *>(ui->group_connected), ui->group_disconnecting })
        each->setVisible(each == group);
}

void KyVidOzFragment::play_only(KySFAnimation *animation)
{
    for (KySFAnimation *each : { anim_connected, anim_connecting, anim_normal }) {
        // The others are hidden and stopped so that only one animation repaints. The chosen one is
        // shown and started again even if it was already playing.
        if (each == animation)
            continue;
        each->hide();
        each->stop();
    }
    animation->show();
    animation->start(0);
}

void KyVidOzFragment::set_proxy_state(int st)
{
    state = st;
    switch (st) {
    case PROXY_STOPPED:
        show_group(ui->group_normal);
        play_only(anim_normal);
        break;
    case PROXY_STARTING:
        show_group(ui->group_connecting);
        play_only(anim_connecting);
        break;
    case PROXY_RUNNING:
        // The clock counts from the moment the running report arrives, not from the click.
        // refresh_clock sets the first text at once instead of after the first one-second tick.
        connect_start_ms = now();
        refresh_clock();
        // The current speeds show at once; later values come from speed_updated.
        ui->tips_connected_speed->setText(
            speed_text::up_down(traffic_monitor::instance()->up(), traffic_monitor::instance()->down()));
        clock_timer->start();
        show_group(ui->group_connected);
        play_only(anim_connected);
        break;
    case PROXY_STOPPING:
        // The clock stops here, so its label keeps the final duration while disconnecting;
        // STARTING uses the same anim_connecting.
        clock_timer->stop();
        show_group(ui->group_disconnecting);
        play_only(anim_connecting);
        // The traffic of the session just ended shows soon after the disconnect.
        api_service::user_info(false);
        break;
    // An unknown state is stored in state but leaves the page as it was.
    default:
        break;
    }
}

void KyVidOzFragment::refresh_clock()
{
    // For example, with now() at 125000 and connect_start_ms at 60000, connection_clock_text
    // receives 65000 ms.
    ui->tips_connected_time->setText(vidoz_display::connection_clock_text(now() - connect_start_ms));
}

void KyVidOzFragment::sync_mode_from_core()
{
    // Showing the core's mode must not send it back as a request of the user.
    disconnect(mode_group, &QButtonGroup::idClicked, this, &KyVidOzFragment::buttonGroupSlot);
    // A missing or non-string mode counts as rule; only the exact string "global" checks the
    // global radio.
    const QJsonValue mode = clash_manager::instance()->core_configs().value(QStringLiteral("mode"));
    const bool global
        = (mode.isString() ? mode.toString() : QStringLiteral("rule")) == QLatin1String("global");
    ui->radio_rule->setChecked(!global);
    ui->radio_global->setChecked(global);
    // Reconnected only after both radios are set, so user clicks reach the core again.
    connect(mode_group, &QButtonGroup::idClicked, this, &KyVidOzFragment::buttonGroupSlot);
}

void KyVidOzFragment::refresh_account()
{
    const user_data &user = app_data::instance().user;
    ui->text_ll->setText(vidoz_display::remaining_traffic_text(user.remaining_traffic()));
    refresh_remaining_time();
    // The line class depends on the level and on whether any time remains.
    ui->text_line->setText(vidoz_display::line_class_text(user.vip_level, user.remaining_time_ms() > 0));
    // Once a member, the hint does not come back for this session.
    if (user.vip_level >= 2) {
        ui->icon_warn->hide();
        ui->text_tips->hide();
        ui->upLevel->hide();
    }
}

void KyVidOzFragment::refresh_remaining_time()
{
    const vidoz_display::remaining_time shown
        = vidoz_display::remaining_time_text(app_data::instance().user.remaining_time_ms());
    // timer_runs decides whether the text is recomputed every 5 s; start restarts the interval on
    // each call.
    if (shown.timer_runs)
        remaining_time_timer->start(5000);
    else
        remaining_time_timer->stop();
    ui->text_time->setText(shown.text);
    // Blue or red comes from the page's sheet, which selects on this property.
    const QString time_left
        = shown.a_day_or_more ? QStringLiteral("day_or_more") : QStringLiteral("under_a_day");
    // Restyles only when the property actually changes, so the five-second refresh does not polish
    // every time.
    if (ui->text_time->property("time_left").toString() != time_left) {
        ui->text_time->setProperty("time_left", time_left);
        ui->text_time->style()->unpolish(ui->text_time);
        ui->text_time->style()->polish(ui->text_time);
    }
}

void KyVidOzFragment::request_connect()
{
    const user_data &user = app_data::instance().user;
    // A level the table does not know cannot be told which lines it may use: refused like level 0.
    if (vidoz_display::is_known_level(user.vip_level) && user.remaining_traffic() > 0
        && user.remaining_time_ms() > 0) {
        // Connects only with a known level, traffic above zero and time above zero; failing any
        // one of them shows the expiry box.
        clash_manager::instance()->start_process();
        return;
    }
    KyMsgBox *box = make_expiry_box();
    // The box's confirm button emits the level-up signal with tab 1 and checked true.
    connect(box, &KyMsgBox::sured, this, &KyVidOzFragment::level_up_button_click);
    // exec blocks in a local event loop until the box closes.
    box->exec();
}

KyMsgBox *KyVidOzFragment::make_expiry_box()
{
    auto *box = new KyMsgBox();
    box->set_title(QStringLiteral("会员到期提示"))
        ->set_content(QStringLiteral("会员已到期，如需续期VIP和兑换月卡，请前往个人中心进行兑换和购买!"))
        ->set_button_text(QStringLiteral("前往"), QStringLiteral("取消"));
    return box;
}

void KyVidOzFragment::open_line_dialog()
{
    auto *dialog = new KyLineSelectDialog(this);
    // Modal like the expiry box: exec returns once the dialog closes.
    dialog->exec();
}

void KyVidOzFragment::show_cur_line()
{
    const std::shared_ptr<ssr_profile> line = app_data::instance().lines.cur_line();
    // With no current line, the button shows an empty text.
    ui->cur_line_button->setText(line ? line->line_name : QString());
}
