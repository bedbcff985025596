// Floors for the client benchmarks: what a bare Qt program needs for the same visible result.
//
//   bench_floor window URL        one GET to URL, then an 800x500 window with Chinese text; prints
//                                 "painted" after its first paint, then "peak_mb N"
//   bench_floor list              prints "list_ms N": a plain list widget with 1,000 text rows, first paint
//   bench_floor core PROGRAM DIR PORT
//                                 prints "spawn_ms N": the core started with DIR until its controller on
//                                 127.0.0.1:PORT answers
#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Calls `done` once, after the first paint of the watched widget has finished.
class first_paint_probe : public QObject {
public:
    first_paint_probe(QWidget *widget, std::function<void()> done)
        : done_(std::move(done))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (!fired && event->type() == QEvent::Paint) {
            fired = true;
            QTimer::singleShot(0, this, [this] { done_(); });
        }
        return false;
    }

private:
    bool fired = false;
    std::function<void()> done_;
};

int run_window(QApplication &app, const QString &url)
{
    QNetworkAccessManager access;
    access.setProxy(QNetworkProxy::NoProxy);
    QWidget window;
    window.resize(800, 500);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Tervan加速 一键连接,畅享高速网络")));
    first_paint_probe probe(&window, [] {
        std::printf("painted\n");
        std::printf("peak_mb %.2f\n", bench_support::peak_memory_mb());
        QCoreApplication::exit(0);
    });
    QNetworkReply *reply = access.get(QNetworkRequest(QUrl(url)));
    QObject::connect(reply, &QNetworkReply::finished, &window, [reply, &window] {
        reply->readAll();
        reply->deleteLater();
        window.show();
    });
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}

int run_list(QApplication &app)
{
    QElapsedTimer timer;
    timer.start();
    QListWidget list;
    for (int i = 0; i < 1000; ++i)
        list.addItem(QStringLiteral("香港 高速%1 - 推荐").arg(i));
    list.resize(560, 400);
    first_paint_probe probe(&list, [&] {
        std::printf("list_ms %.3f\n", timer.nsecsElapsed() / 1e6);
        QCoreApplication::exit(0);
    });
    list.show();
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}

int run_core(QApplication &app, const QString &program, const QString &dir, int port)
{
    QNetworkAccessManager access;
    access.setProxy(QNetworkProxy::NoProxy);
    QProcess core;
    core.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    core.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    core.start(program, { QStringLiteral("-d"), dir });
    int attempts = 0;
    std::function<void()> poll = [&] {
        if (++attempts > 5000 || timer.elapsed() > 10000) {
            QCoreApplication::exit(3);
            return;
        }
        QNetworkReply *reply
            = access.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/version").arg(port))));
        QObject::connect(reply, &QNetworkReply::finished, &app, [&, reply] {
            reply->deleteLater();
            if (reply->error() == QNetworkReply::NoError) {
                std::printf("spawn_ms %.3f\n", timer.nsecsElapsed() / 1e6);
                QCoreApplication::exit(0);
            } else {
                QTimer::singleShot(1, &app, poll);
            }
        });
    };
    poll();
    const int status = app.exec();
    core.terminate();
    core.waitForFinished(5000);
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    const QByteArray mode = argv[1];
    // The client's platform settings (its high-DPI settings and no GLX).
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    int status = 2;
    if (mode == "window" && argc > 2)
        status = run_window(app, QString::fromLocal8Bit(argv[2]));
    else if (mode == "list")
        status = run_list(app);
    else if (mode == "core" && argc > 4)
        status
            = run_core(app, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), atoi(argv[4]));
    std::fflush(stdout);
    return status;
}
