// Connect/disconnect cycles at the core manager level against the sandbox core, bounded in count
// and time: after every cycle no core of ours may be left, and the desktop proxy setting must match
// the state. Prints the resident memory at the start and end of the run. scripts/soak runs the long
// version; ctest a short one.
//   soak_cycles [--cycles N] [--max-seconds S] [--max-growth-kb K]

#include "base/program_log.h"
#include "core/clash_manager.h"
#include "core/clash_types.h"
#include "platform/program_processes.h"
#include "support/loopback_ports.h"
#include "support/sandbox_core_files.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>

#include <cstdio>

namespace {

long resident_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

QString proxy_mode(const test_env &env)
{
    return env.gsettings_value(QStringLiteral("system/proxy"), QStringLiteral("mode"));
}

int fail(int cycle, const char *what)
{
    std::fprintf(stderr, "soak: cycle %d: %s\n", cycle, what);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    test_env env;
    QCoreApplication app(argc, argv);
    int cycles = 20;
    int max_seconds = 120;
    long max_growth_kb = 8192;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--cycles"))
            cycles = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--max-seconds"))
            max_seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--max-growth-kb"))
            max_growth_kb = args[i + 1].toLong();
    }
    if (!env.is_valid() || cycles <= 0 || max_seconds <= 0)
        return fail(0, "bad arguments or no temporary folder");

    reserved_loopback_ports ports;
    QTemporaryDir core_root;
    const QString core_dir = core_root.filePath(QStringLiteral("clash"));
    if (!install_sandbox_core(core_dir))
        return fail(0, "the sandbox core is not built");
    clash_manager *manager = clash_manager::instance();
    manager->set_core_dir(core_dir);
    manager->set_stop_timeout(3000);
    if (!manager->update_clash_cfg(
            sandbox_core_config(ports.take(), 0, 0, QStringLiteral("a"), QStringLiteral("b"))))
        return fail(0, "configuration refused");
    const std::string program = manager->core_program().toStdString();

    int state = PROXY_STOPPED;
    QObject::connect(manager, &clash_manager::proxy_state_updated, manager, [&state](int s) { state = s; });
    QElapsedTimer clock;
    clock.start();
    const qint64 limit_ms = qint64(max_seconds) * 1000;
    const long rss_before = resident_kb();
    long rss_start = -1;
    int done = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        if (clock.elapsed() > limit_ms)
            return fail(cycle, "out of time");
        manager->start_process();
        if (!QTest::qWaitFor(
                [&] { return state == PROXY_RUNNING || (state == PROXY_STOPPED && manager->is_settled()); },
                15000)
            || state != PROXY_RUNNING)
            return fail(cycle, "the core did not come up");
        if (proxy_mode(env) != QLatin1String("manual"))
            return fail(cycle, "connected, but the desktop proxy is not set");
        manager->stop_process(false);
        if (!QTest::qWaitFor([&] { return state == PROXY_STOPPED && manager->is_settled(); }, 15000))
            return fail(cycle, "the core did not stop");
        if (proxy_mode(env) != QLatin1String("none"))
            return fail(cycle, "disconnected, but the desktop proxy is still set");
        if (!platform::find_own_processes(program).empty())
            return fail(cycle, "a core process is left");
        // The main window's log timer takes the pending log lines; nothing else would.
        take_pending_log();
        // Memory is taken after a few cycles, when caches and the worker thread have settled.
        if (cycle == qMin(10, cycles))
            rss_start = resident_kb();
        done = cycle;
    }
    const long rss_end = resident_kb();
    std::printf("soak: %d cycles in %.1f s, 0 cores left, proxy matched the state every time; "
                "resident memory %ld kB before the first cycle, %ld kB after cycle %d, %ld kB at the end "
                "(%+ld kB)\n",
                done, clock.elapsed() / 1000.0, rss_before, rss_start, qMin(10, cycles), rss_end,
                rss_end - rss_start);
    // AddressSanitizer keeps freed blocks in quarantine (up to 256 MB), so under it resident memory
    // grows by design: the figure is printed, but only a plain build is held to the bound.
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool memory_bounded = false;
#else
    constexpr bool memory_bounded = true;
#endif
    if (memory_bounded && rss_start > 0 && rss_end - rss_start > max_growth_kb)
        return fail(done, "memory grew beyond the bound");
    return 0;
}
