// A bare program on SingleApplication, run as separate processes by tst_single_application.
// Primary: prints "primary PID", then "received ID MESSAGE" for every message, and quits on
// "quit". Secondary: sends its first argument (default "445501") and prints "secondary ID SENT".
#include "app/SingleApplication.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    const QByteArray message = argc > 1 ? QByteArray(argv[1]) : QByteArrayLiteral("445501");
    SingleApplication app(
        argc, argv, true,
        SingleApplication::PerUser | SingleApplication::IgnoreVersion | SingleApplication::IgnorePath, 1000);
    if (app.isSecondaryInstance()) {
        const bool sent = app.sendToPrimary(message, 1000);
        std::printf("secondary %u %d\n", app.instanceId(), sent ? 1 : 0);
        std::fflush(stdout);
        return 0;
    }
    QObject::connect(&app, &SingleApplication::receivedMessage, &app,
                     [&app](quint32 instanceId, const QByteArray &received) {
                         std::printf("received %u %s\n", instanceId, received.constData());
                         std::fflush(stdout);
                         if (received == "quit")
                             app.quit();
                     });
    std::printf("primary %lld\n", QCoreApplication::applicationPid());
    std::fflush(stdout);
    return app.exec();
}
