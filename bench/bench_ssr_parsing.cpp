// Subscription parsing (router_line::ssr_link_webapi_reply) against a floor that only
// base64-decodes the subscription, splits it into lines and base64-decodes each link; once for a
// subscription of ordinary links and once for hostile ones (bodies full of ":/", which cost a
// backtracking body matcher cubic time).
#include "model/app_data.h"
#include "model/router_line.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

namespace {

// The "MAX=300" header in both subscriptions spells this count literally, and parse() checks the
// parsed line count against it, so changing it means changing those headers too.
constexpr int lineCount = 300;

// Standard base64 with padding, used for the parameter values. The remarks value is the one
// exception and uses the URL-safe alphabet instead.
QByteArray b64(const QByteArray &text)
{
    return text.toBase64();
}

// The subscription as the service sends it: the whole text in standard base64.
const QByteArray &encodedSubscription()
{
    // Built once, on the first call, and then reused by every benchmark and iteration, so building
    // the text is never timed. The body's values vary with i: for i = 10 the port is 10010,
    // node_class is 3 and line_person_num is 20.
    static const QByteArray encoded = [] {
        QByteArray text = "MAX=300\nREMARKS=Tervan\n";
        for (int i = 0; i < lineCount; ++i) {
            const QByteArray n = QByteArray::number(i);
            const QByteArray body = "node" + n + ".example.com:" + QByteArray::number(10000 + i)
                + ":auth_aes128_md5:aes-256-cfb:tls1.2_ticket_auth:" + b64("password" + n)
                + "/?obfsparam=" + b64("cdn.example.com") + "&protoparam=" + b64("32:abcdef") + "&remarks="
                + QByteArray("香港 高速GB" + n + " - 推荐").toBase64(QByteArray::Base64UrlEncoding)
                + "&group=" + b64("Tervan") + "&node_id=" + b64(n) + "&rtts="
                + b64(QByteArray::number(i % 400)) + "&node_class=" + b64(QByteArray::number(1 + i % 4))
                + "&line_person_num=" + b64(QByteArray::number((i * 7) % 50)) + "&node_remark=" + b64("推荐")
                + "&node_remark_color=" + b64("#6CA4FF");
            text += "ssr://" + body.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                + '\n';
        }
        return text.toBase64();
    }();
    return encoded;
}

// Same size of subscription; every body is "a:1" followed by 400 times ":/".
const QByteArray &encodedHostileSubscription()
{
    static const QByteArray encoded = [] {
        QByteArray text = "MAX=300\nREMARKS=Tervan\n";
        // Built once outside the loop: 3 + 400 × 2 = 803 bytes. The links differ only in their
        // node_id.
        const QByteArray body = "a:1" + QByteArray(":/").repeated(400);
        for (int i = 0; i < lineCount; ++i) {
            const QByteArray link = body + "?node_id=" + b64(QByteArray::number(i));
            text += "ssr://" + link.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
                + '\n';
        }
        return text.toBase64();
    }();
    return encoded;
}

void decode_and_split(benchmark::State &state, const QByteArray &encoded)
{
    for (auto _ : state) {
        const QByteArray decoded = QByteArray::fromBase64(encoded);
        const QList<QByteArray> pieces = decoded.split('\n');
        qsizetype bytes = 0;
        for (int i = 2; i < pieces.size(); ++i)
            bytes += QByteArray::fromBase64(pieces.at(i).mid(6), QByteArray::Base64UrlEncoding).size();
        benchmark::DoNotOptimize(bytes);
    }
}

void parse(benchmark::State &state, const QByteArray &encoded)
{
    // One router_line is reused by every iteration, and each iteration decodes and parses the same
    // text. The outer base64 decode is timed here just as in the floor. The check after the loop
    // looks only at the state left by the last iteration.
    router_line lines;
    for (auto _ : state) {
        lines.ssr_link_webapi_reply(QByteArray::fromBase64(encoded));
        benchmark::DoNotOptimize(lines.lines.size());
    }
    if (lines.lines.size() != lineCount)
        state.SkipWithError("parsing lost lines");
}

// These wrappers exist because BENCHMARK registers functions that take only the State. main()
// looks up their results by these exact names.
void floor_decode_and_split(benchmark::State &state)
{
    decode_and_split(state, encodedSubscription());
}

void parse_subscription(benchmark::State &state)
{
    parse(state, encodedSubscription());
}

void floor_decode_and_split_hostile(benchmark::State &state)
{
    decode_and_split(state, encodedHostileSubscription());
}

void parse_hostile_subscription(benchmark::State &state)
{
    parse(state, encodedHostileSubscription());
}

BENCHMARK(floor_decode_and_split)->Unit(benchmark::kMicrosecond);
BENCHMARK(parse_subscription)->Unit(benchmark::kMicrosecond);
BENCHMARK(floor_decode_and_split_hostile)->Unit(benchmark::kMicrosecond);
BENCHMARK(parse_hostile_subscription)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's CPU time per iteration (steadier than wall time on a busy machine) so the ratio can
// be printed at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    // Only plain iteration runs are recorded, not aggregates. The iterations > 0 test guards the
    // division. Because results are keyed by function name, a later run of the same benchmark
    // overwrites an earlier one.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.run_name.function_name]
                    = run.cpu_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

// Drops debug messages and writes every other message to standard error.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The parser's diagnostic line would otherwise be timed with it.
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char **argv)
{
    // A throwaway HOME, a throwaway XDG_CONFIG_HOME and Qt's test locations keep anything the
    // model writes out of the user's directories. The temporary directory is removed when main
    // returns.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    app_data::instance().user.vip_level = 4;

    // Takes the benchmark's own flags out of argc and argv. The Qt application already exists at
    // this point, because the parser runs inside it.
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Builds "floor_decode_and_split" / "parse_subscription", then
    // "floor_decode_and_split_hostile" / "parse_hostile_subscription". A benchmark left out by a
    // filter reads as 0 from the map and its line is skipped. Example: 150 µs parse against 50 µs
    // floor prints a ratio of 3.00.
    for (const char *kind : { "", "_hostile" }) {
        const double floor = reporter.seconds[std::string("floor_decode_and_split") + kind];
        const double parsed = reporter.seconds[std::string("parse") + kind + "_subscription"];
        if (floor > 0 && parsed > 0)
            std::printf("%d%s links, CPU time: parse %.1f us, floor %.1f us, ratio parse/floor %.2f\n",
                        lineCount, *kind ? " hostile" : "", parsed * 1e6, floor * 1e6, parsed / floor);
    }
    benchmark::Shutdown();
    return 0;
}
