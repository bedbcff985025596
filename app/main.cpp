#include "app/TervanApplication.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Answered before the single-instance check, so it works while the client runs.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tervan %s\n", TERVAN_VERSION);
        return 0;
    }
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    TervanApplication app(argc, argv);
    if (app.isSecondaryInstance()) {
        // The wake-up word the primary answers by restoring its main window; the secondary ends
        // whether or not it got through.
        app.sendToPrimary(QByteArrayLiteral("445501"), 100);
        app.exit(0);
        return 0;
    }
    return app.run();
}
