#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class KyMsgBox;
class KySFAnimation;
class QButtonGroup;
class QTimer;

namespace Ui {
class KyVidOzFragment;
}

// The acceleration page: account figures, proxy mode, current line and the connect area. The
// connect area follows only the states the proxy core manager reports; a click merely asks the
// manager to start or stop.
class KyVidOzFragment : public QWidget {
    Q_OBJECT
public:
    explicit KyVidOzFragment(QWidget *parent = nullptr);
    ~KyVidOzFragment() override;

    // Re-reads the user's data into the labels; also called when the logged-in view appears.
    void refresh_account();

    int proxy_state() const { return state; }

    // The box that refuses a connect while the membership has ended; not yet shown.
    static KyMsgBox *make_expiry_box();

    // Where "now" comes from for the connection clock (ms since the epoch); tests drive it.
    void set_clock(std::function<qint64()> now_ms);

signals:
    void on_level_up_button_click(int tab, bool checked);

public slots:
    void buttonGroupSlot(int id);
    void level_up_button_click();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void set_proxy_state(int st);
    void show_group(QWidget *group);
    void play_only(KySFAnimation *animation);
    void refresh_clock();
    void refresh_remaining_time();
    void sync_mode_from_core();
    void request_connect();
    void open_line_dialog();
    void show_cur_line();

    std::unique_ptr<Ui::KyVidOzFragment> ui;
    QButtonGroup *mode_group;
    KySFAnimation *anim_connected;
    KySFAnimation *anim_connecting;
    KySFAnimation *anim_normal;
    int state = 1;
    qint64 connect_start_ms = 0;
    QTimer *remaining_time_timer;
    QTimer *user_data_timer;
    QTimer *clock_timer;
    std::function<qint64()> now;
};
