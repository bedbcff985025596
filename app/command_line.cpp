#include "app/command_line.h"

#include "base/app_names.h"
#include "ui/build_info.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

bool asks_for_answer(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h") || !std::strcmp(arg, "-?")
            || !std::strcmp(arg, "--help-all") || !std::strcmp(arg, "--version") || !std::strcmp(arg, "-v"))
            return true;
    }
    return false;
}

} // namespace

int answer_command_line(int argc, char *argv[])
{
    // Anything else on the command line is ignored, as before: a second start passes on whatever it got.
    if (!asks_for_answer(argc, argv))
        return -1;
    // The parser needs an application object for the program name; a plain core one shows nothing.
    QCoreApplication probe(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(app_names::product()
                                     + QStringLiteral(" desktop client. Started without options it shows its "
                                                      "window, or wakes the one already running."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        const QString text = app_names::product() + QLatin1Char(' ') + build_info::version()
            + QStringLiteral("\nGit: ") + build_info::git_description() + QStringLiteral("\n构建时间: ")
            + build_info::build_time() + QLatin1Char('\n');
        std::fputs(text.toUtf8().constData(), stdout);
        return 0;
    }
    return -1;
}
