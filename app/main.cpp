#include "app/TervanApplication.h"
#include "app/command_line.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    const int answered = answer_command_line(argc, argv);
    if (answered >= 0)
        return answered;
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
