// Feeds arbitrary decoded subscription text to the line parser; it must never crash or hang,
// and every line it keeps must be a whole profile.
#include "model/app_data.h"
#include "model/router_line.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    QStandardPaths::setTestModeEnabled(true);
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));
    // The first byte picks the user's level, so the default-line choice sees every class.
    app_data::instance().user.vip_level = size > 0 ? data[0] % 6 : 0;
    router_line lines;
    lines.ssr_link_webapi_reply(text);
    for (const auto &line : lines.lines) {
        if (!line)
            std::abort();
    }
    if (lines.cur_line_id() != -1 && !lines.find_line(lines.cur_line_id()))
        std::abort();
    // One body on its own as well, without the subscription framing.
    router_line::parse_link_body(QString::fromUtf8(text));
    return 0;
}
