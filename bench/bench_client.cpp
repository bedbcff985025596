// The client itself, started as main() starts it, with a probe that reports what a user would see
// and then ends the run. The bench driver (scripts/bench) runs it against the sandbox service and core.
//
//   bench_client start              prints "painted" when the main window's first paint is done
//   bench_client memory             logs in, takes a 1,000-line subscription, prints "peak_mb N"
//   bench_client idle SECONDS       logged-in view shown, prints "cpu_percent N" over SECONDS
//   bench_client hidden SECONDS     the same with the window hidden in the tray
//   bench_client refresh CYCLES     prints "growth_mb N" over CYCLES user-data refreshes
//   bench_client dialog             prints "dialog_ms N": line dialog with 1,000 lines, first paint
//   bench_client connect            prints "connect_ms N": click on the connect area → PROXY_RUNNING
//   bench_client paints SECONDS     logged-in view shown, prints how often each widget was painted
//                                   over SECONDS and the area painted, and the timer events and
//                                   update requests each object received: what an idle window does
//
// The API address comes from TERVAN_BENCH_API; traffic stays on loopback.
#include "api/account_service.h"
#include "api/api_service.h"
#include "api/vpn_service.h"
#include "app/TervanApplication.h"
#include "app/high_dpi.h"
#include "bench_support.h"
#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "model/app_data.h"
#include "ui/KyLineSelectDialog.h"
#include "ui/MainWindow.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Calls `done` once, after the first paint of a widget for which `match` holds has finished.
class first_paint_probe : public QObject {
public:
    first_paint_probe(std::function<bool(QWidget *)> match, std::function<void()> done)
        : match_(std::move(match))
        , done_(std::move(done))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!fired && event->type() == QEvent::Paint && watched->isWidgetType()
            && match_(static_cast<QWidget *>(watched))) {
            fired = true;
            // Every event of the program passes through here: not one more than needed.
            qApp->removeEventFilter(this);
            // Queued: the paint pass (and its flush to the screen) ends before this runs.
            QTimer::singleShot(0, this, [this] { done_(); });
        }
        return false;
    }

private:
    bool fired = false;
    std::function<bool(QWidget *)> match_;
    std::function<void()> done_;
};

void fail(const char *what)
{
    std::fprintf(stderr, "bench_client: %s\n", what);
    std::fflush(stderr);
    QCoreApplication::exit(3);
}

// Runs `step` after `ms` milliseconds of normal event processing.
void after(int ms, std::function<void()> step)
{
    QTimer::singleShot(ms, qApp, std::move(step));
}

// Ends the run as failed unless the returned timer is deleted within `ms`.
QTimer *deadline(int ms, const char *what)
{
    auto *timer = new QTimer(qApp);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, qApp, [what] { fail(what); });
    timer->start(ms);
    return timer;
}

MainWindow *main_window()
{
    return TervanApplication::instance()->main_window;
}

// Logs the demo user in and waits for the subscription; then `next` runs.
void log_in(std::function<void()> next)
{
    auto *context = new QObject(qApp);
    QTimer *limit = deadline(20000, "no subscription within 20 s");
    QObject::connect(vpn_service::instance(), &vpn_service::router_line_updated, context,
                     [context, limit, next] {
                         context->deleteLater();
                         delete limit;
                         after(200, next);
                     });
    QObject::connect(account_service::instance(), &account_service::user_login_finished, context,
                     [](bool ok, const QString &) {
                         if (!ok)
                             fail("the demo login failed");
                     });
    api_service::email_login(QStringLiteral("demo@tervan.test"), QStringLiteral("tervan123"));
}

void take_large_subscription(const char *country)
{
    app_data::instance().lines.ssr_link_webapi_reply(bench_support::subscription_text(1000, country));
}

void run_memory()
{
    log_in([] {
        take_large_subscription(nullptr);
        // A second of the logged-in view: animation frames, the marquee, the line shown.
        after(1000, [] {
            std::printf("peak_mb %.2f\n", bench_support::peak_memory_mb());
            QCoreApplication::exit(0);
        });
    });
}

void run_idle(int seconds, bool hidden)
{
    log_in([seconds, hidden] {
        if (hidden)
            main_window()->hide();
        after(1000, [seconds] {
            const double start_cpu = bench_support::process_cpu_seconds();
            QElapsedTimer wall;
            wall.start();
            after(seconds * 1000, [start_cpu, wall] {
                const double used = bench_support::process_cpu_seconds() - start_cpu;
                std::printf("cpu_percent %.4f\n", 100.0 * used / (wall.elapsed() / 1000.0));
                QCoreApplication::exit(0);
            });
        });
    });
}

// Counts paint events and painted pixels per widget.
class paint_counter : public QObject {
public:
    paint_counter() { qApp->installEventFilter(this); }
    void print() const
    {
        for (auto each = counts.cbegin(); each != counts.cend(); ++each)
            std::printf("%-60s paints %6d  pixels %10lld\n", qPrintable(each.key()), each.value().first,
                        each.value().second);
    }

protected:
    static QString name_of(const QObject *object)
    {
        QString name = QString::fromLatin1(object->metaObject()->className());
        if (!object->objectName().isEmpty())
            name += QLatin1Char('#') + object->objectName();
        return name;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++counts[QStringLiteral("timer ") + name_of(watched)].first;
        if (event->type() == QEvent::UpdateRequest)
            ++counts[QStringLiteral("update request ") + name_of(watched)].first;
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            const QString name = name_of(watched);
            long long pixels = 0;
            for (const QRect &rect : static_cast<QPaintEvent *>(event)->region())
                pixels += qint64(rect.width()) * rect.height();
            auto &count = counts[name];
            ++count.first;
            count.second += pixels;
        }
        return false;
    }

private:
    QMap<QString, QPair<int, long long>> counts;
};

void run_paints(int seconds)
{
    log_in([seconds] {
        after(1000, [seconds] {
            auto *counter = new paint_counter;
            after(seconds * 1000, [counter] {
                counter->print();
                QCoreApplication::exit(0);
            });
        });
    });
}

void run_refresh(int cycles)
{
    log_in([cycles] {
        auto *context = new QObject(qApp);
        auto *done = new int(0);
        auto *start_mb = new double(0);
        constexpr int warm_up = 50;
        QObject::connect(account_service::instance(), &account_service::user_data_updated, context,
                         [context, done, start_mb, cycles] {
                             ++*done;
                             if (*done == warm_up)
                                 *start_mb = bench_support::resident_memory_mb();
                             if (*done == warm_up + cycles) {
                                 std::printf("growth_mb %.3f\n",
                                             bench_support::resident_memory_mb() - *start_mb);
                                 QCoreApplication::exit(0);
                                 return;
                             }
                             QTimer::singleShot(0, context, [] { api_service::user_info(false); });
                         });
        api_service::user_info(false);
        // About 5 ms a cycle on this machine; the bound only stops a stuck run.
        deadline(60000 + cycles * 100, "refresh cycles did not finish in time");
    });
}

void run_dialog()
{
    log_in([] {
        take_large_subscription("香港");
        auto *timer = new QElapsedTimer;
        new first_paint_probe(
            [](QWidget *widget) { return qobject_cast<KyLineSelectDialog *>(widget->window()) != nullptr; },
            [timer] {
                std::printf("dialog_ms %.3f\n", timer->nsecsElapsed() / 1e6);
                QCoreApplication::exit(0);
            });
        timer->start();
        auto *dialog = new KyLineSelectDialog(main_window());
        dialog->show();
    });
}

void run_connect()
{
    log_in([] {
        auto *button = main_window()->findChild<QWidget *>(QStringLiteral("group_normal"));
        if (!button) {
            fail("no connect area");
            return;
        }
        auto *timer = new QElapsedTimer;
        QObject::connect(clash_manager::instance(), &clash_manager::proxy_state_updated, qApp,
                         [timer](int state) {
                             if (state != PROXY_RUNNING || !timer->isValid())
                                 return;
                             std::printf("connect_ms %.3f\n", timer->nsecsElapsed() / 1e6);
                             timer->invalidate();
                             after(100, [] { TervanApplication::instance()->quit_orderly(); });
                         });
        timer->start();
        bench_support::click(button);
        deadline(20000, "the core did not run within 20 s");
    });
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    const QByteArray mode = argv[1];
    const int amount = argc > 2 ? std::atoi(argv[2]) : 0;
    // As main() does: the same platform settings as the client.
    enable_high_dpi_scaling();
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    TervanApplication app(argc, argv);
    const QString api = qEnvironmentVariable("TERVAN_BENCH_API");
    if (api.isEmpty())
        return 2;
    app_data::instance().config.set_default_api_urls({ api });

    QTimer *limit = deadline(30000, "the main window was not painted within 30 s");
    first_paint_probe painted([](QWidget *widget) { return qobject_cast<MainWindow *>(widget->window()); },
                              [&] {
                                  delete limit;
                                  std::printf("painted\n");
                                  std::fflush(stdout);
                                  if (mode == "start") {
                                      std::printf("peak_mb %.2f\n", bench_support::peak_memory_mb());
                                      QCoreApplication::exit(0);
                                  } else if (mode == "memory") {
                                      run_memory();
                                  } else if (mode == "idle" || mode == "hidden") {
                                      run_idle(amount > 0 ? amount : 10, mode == "hidden");
                                  } else if (mode == "refresh") {
                                      run_refresh(amount > 0 ? amount : 1000);
                                  } else if (mode == "dialog") {
                                      run_dialog();
                                  } else if (mode == "paints") {
                                      run_paints(amount > 0 ? amount : 3);
                                  } else if (mode == "connect") {
                                      run_connect();
                                  } else {
                                      fail("unknown mode");
                                  }
                              });
    const int status = app.run();
    std::fflush(stdout);
    return status;
}
