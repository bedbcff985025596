// One timed parse of an N-link subscription, after one untimed warm-up:
//   bench_parse ours N    prints "parse_ms": the subscription parsed into lines, default line chosen
//   bench_parse floor N   prints "parse_ms": base64-decoding and splitting the same bytes
#include "bench_support.h"
#include "model/app_data.h"
#include "model/router_line.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

qsizetype decode_and_split(const QByteArray &encoded)
{
    const QByteArray decoded = QByteArray::fromBase64(encoded);
    const QList<QByteArray> pieces = decoded.split('\n');
    qsizetype bytes = 0;
    for (int i = 2; i < pieces.size(); ++i)
        bytes += QByteArray::fromBase64(pieces.at(i).mid(6), QByteArray::Base64UrlEncoding).size();
    return bytes;
}

qsizetype parse(const QByteArray &encoded)
{
    router_line &lines = app_data::instance().lines;
    lines.ssr_link_webapi_reply(QByteArray::fromBase64(encoded));
    return lines.lines.size() + lines.cur_line_id();
}

void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    app_data::instance().user.vip_level = 4;
    const bool ours = qstrcmp(argv[1], "ours") == 0;
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    const QByteArray encoded = bench_support::subscription_text(count).toBase64();
    auto run = [&] { return ours ? parse(encoded) : decode_and_split(encoded); };
    volatile qsizetype sink = run();
    // Timed from no lines, as the first subscription after logging in is.
    app_data::instance().lines.lines.clear();
    QElapsedTimer timer;
    timer.start();
    sink = run();
    std::printf("parse_ms %.3f\n", timer.nsecsElapsed() / 1e6);
    if (ours && app_data::instance().lines.lines.size() != count)
        return 3;
    (void)sink;
    return 0;
}
