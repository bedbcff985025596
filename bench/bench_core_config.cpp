// What a downloaded proxy core configuration costs the GUI thread: the whole
// clash_manager::update_clash_cfg (checking, taking over the controller, writing config.yaml)
// for a configuration of 1,000 lines, against a floor that only writes the same bytes to the
// same file the same safe way. The budget is 50 ms.
#include "base/program_log.h"
#include "core/clash_config.h"
#include "core/clash_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int line_count = 1000;
constexpr double budget_ms = 50.0;

// Lines as a subscription sends them: settings, proxies, a group naming them all, rules.
const QByteArray &configuration()
{
    static const QByteArray text = [] {
        QByteArray out = "port: 7890\nsocks-port: 7891\nallow-lan: false\nmode: Rule\nlog-level: info\n"
                         "external-controller: 127.0.0.1:9090\nproxies:\n";
        int lines = 7;
        constexpr int proxies = 500;
        for (int i = 0; i < proxies; ++i, ++lines)
            out += "  - {name: \"香港 高速GB" + QByteArray::number(i) + " - 推荐\", type: ssr, server: node"
                + QByteArray::number(i) + ".example.com, port: " + QByteArray::number(10000 + i)
                + ", cipher: aes-256-cfb, password: pw" + QByteArray::number(i)
                + ", protocol: auth_aes128_md5, obfs: tls1.2_ticket_auth}\n";
        out += "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies:\n";
        lines += 4;
        for (int i = 0; i < proxies / 2; ++i, ++lines)
            out += "      - \"香港 高速GB" + QByteArray::number(i) + " - 推荐\"\n";
        out += "rules:\n";
        ++lines;
        for (int i = 0; lines < line_count - 1; ++i, ++lines)
            out += "  - DOMAIN-SUFFIX,site" + QByteArray::number(i) + ".example,Proxy\n";
        out += "  - MATCH,Proxy\n";
        return out;
    }();
    return text;
}

void floor_write_file(benchmark::State &state)
{
    const QString path = clash_manager::instance()->config_file();
    for (auto _ : state) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(configuration()) < 0
            || !file.commit())
            state.SkipWithError("cannot write the file");
    }
}

void accept_only(benchmark::State &state)
{
    for (auto _ : state) {
        const clash_config config = clash_config::accept(configuration());
        benchmark::DoNotOptimize(config.is_accepted());
    }
}

void update_clash_cfg(benchmark::State &state)
{
    clash_manager *manager = clash_manager::instance();
    for (auto _ : state) {
        if (!manager->update_clash_cfg(configuration()))
            state.SkipWithError("configuration refused");
        state.PauseTiming();
        take_pending_log();
        state.ResumeTiming();
    }
}

// Few iterations: every update writes a program log line to standard output.
BENCHMARK(floor_write_file)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(accept_only)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(update_clash_cfg)->Unit(benchmark::kMillisecond)->Iterations(50);

// Keeps each benchmark's CPU and wall time per iteration for the summary. The budget is judged on
// CPU time: on a shared machine the wall time mostly measures waiting for a processor.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                cpu[run.run_name.function_name]
                    = run.cpu_accumulated_time / static_cast<double>(run.iterations);
                wall[run.run_name.function_name]
                    = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpu;
    std::map<std::string, double> wall;
};

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    clash_manager::instance()->set_core_dir(QDir(home.path()).filePath(QStringLiteral("clash")));
    QDir().mkpath(QDir(home.path()).filePath(QStringLiteral("clash")));

    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double floor = reporter.wall["floor_write_file"];
    const double update = reporter.cpu["update_clash_cfg"];
    if (floor > 0 && update > 0)
        std::printf("%d lines, %d bytes: update CPU %.2f ms (check alone %.2f ms), wall %.2f ms; "
                    "floor (writing the file) wall %.2f ms; ratio update wall/floor wall %.1f; "
                    "budget %.0f ms CPU: %s\n",
                    line_count, int(configuration().size()), update * 1e3, reporter.cpu["accept_only"] * 1e3,
                    reporter.wall["update_clash_cfg"] * 1e3, floor * 1e3,
                    reporter.wall["update_clash_cfg"] / floor, budget_ms,
                    update * 1e3 < budget_ms ? "within" : "EXCEEDED");
    benchmark::Shutdown();
    return 0;
}
