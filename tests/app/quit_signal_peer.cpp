// A bare program with the quit signal watcher, run as a separate process by tst_quit_signal. It
// starts a child of its own (ARGV[1], standing for the proxy core) and prints "ready CHILD_PID".
// A quit request is answered the way the client answers it: "quit requested N", the child is
// asked to end, and once it has, "child ended" and the event loop ends with status 0.
#include "app/quit_signal_watcher.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    quit_signal_watcher watcher;
    if (!watcher.is_active())
        return 4;
    QProcess child;
    child.start(QString::fromLocal8Bit(argv[1]), { QStringLiteral("--seconds"), QStringLiteral("30") });
    if (!child.waitForStarted(5000))
        return 5;
    int requests = 0;
    QObject::connect(&watcher, &quit_signal_watcher::quit_requested, &app, [&child, &requests](int request) {
        std::printf("quit requested %d\n", request);
        std::fflush(stdout);
        // A second request while ending changes nothing.
        if (++requests == 1)
            child.terminate();
    });
    QObject::connect(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &app, [] {
        std::printf("child ended\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    std::printf("ready %lld\n", child.processId());
    std::fflush(stdout);
    return app.exec();
}
