#include "platform/program_processes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// Finding and ending the current user's copies of one program, against real child processes: copies
// of a small waiting program placed at a "core" path and at another program's path.

namespace {

#ifdef Q_OS_WIN
const QString exe_suffix = QStringLiteral(".exe");
#else
const QString exe_suffix;
#endif

QString sleeper_program()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tervan_test_sleeper") + exe_suffix;
}

// Ended by the call under test rather than reaching its own end (status 3).
bool ended_early(const QProcess &process)
{
    return process.state() == QProcess::NotRunning
        && !(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 3);
}

std::vector<std::int64_t> sorted(std::vector<std::int64_t> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

class tst_program_processes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void path_forms_data();
    void path_forms();
    void ends_only_our_copies();
    void nothing_to_end();

private:
    QTemporaryDir dir;
    QString core_path;
    QString other_path;
    std::vector<std::unique_ptr<QProcess>> children;

    QProcess *start(const QString &program, const QStringList &arguments = {});
    static std::int64_t pid_of(QProcess *process) { return process->processId(); }
};

void tst_program_processes::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QFile::exists(sleeper_program()));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("core")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("other")));
    core_path = dir.filePath(QStringLiteral("core/core-program") + exe_suffix);
    other_path = dir.filePath(QStringLiteral("other/other-program") + exe_suffix);
    // The same bytes at two paths: only the path tells the programs apart.
    QVERIFY(QFile::copy(sleeper_program(), core_path));
    QVERIFY(QFile::copy(sleeper_program(), other_path));
#ifdef Q_OS_UNIX
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("core")), dir.filePath(QStringLiteral("core-link"))));
#endif
    // Directories a process of another user may enter to start the copy.
    for (const QString &path : { dir.path(), dir.filePath(QStringLiteral("core")) })
        QVERIFY(QFile::setPermissions(
            path, QFile::permissions(path) | QFileDevice::ExeOther | QFileDevice::ExeGroup));
}

void tst_program_processes::cleanup()
{
    for (const auto &child : children) {
        if (child->state() != QProcess::NotRunning) {
            child->kill();
            child->waitForFinished(5000);
        }
    }
    children.clear();
}

QProcess *tst_program_processes::start(const QString &program, const QStringList &arguments)
{
    children.push_back(std::make_unique<QProcess>());
    QProcess *process = children.back().get();
    process->start(program, arguments + QStringList { QStringLiteral("--seconds"), QStringLiteral("30") });
    if (!process->waitForStarted(5000))
        return nullptr;
    // "ready" comes after the signal set-up, so a SIGTERM sent now meets the intended handling.
    while (!process->canReadLine()) {
        if (!process->waitForReadyRead(5000))
            return nullptr;
    }
    return process->readLine().trimmed() == "ready" ? process : nullptr;
}

void tst_program_processes::path_forms_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("matches");

    const QString program = QStringLiteral("core-program") + exe_suffix;
    QTest::newRow("exact_path") << QStringLiteral("core/") + program << true;
#ifdef Q_OS_UNIX
    QTest::newRow("through_symlinked_folder") << QStringLiteral("core-link/") + program << true;
#else
    QTest::newRow("other_case") << QStringLiteral("CORE/") + program.toUpper() << true;
#endif
    QTest::newRow("dot_segments") << QStringLiteral("other/../core/./") + program << true;
    QTest::newRow("same_bytes_other_path") << QStringLiteral("other/other-program") + exe_suffix << false;
    QTest::newRow("folder_of_the_program") << QStringLiteral("core") << false;
    QTest::newRow("missing_program") << QStringLiteral("core/missing") + exe_suffix << false;
}

void tst_program_processes::path_forms()
{
    QFETCH(QString, asked);
    QFETCH(bool, matches);

    QProcess *core = start(core_path);
    QVERIFY(core);
    const std::vector<std::int64_t> found = platform::find_own_processes(dir.filePath(asked).toStdString());
    const bool listed = std::find(found.begin(), found.end(), pid_of(core)) != found.end();
    QCOMPARE(listed, matches);
    if (matches)
        QCOMPARE(found.size(), size_t(1));
}

void tst_program_processes::ends_only_our_copies()
{
    QProcess *polite = start(core_path);
    QProcess *stubborn = start(core_path, { QStringLiteral("--ignore-term") });
    QProcess *spared = start(core_path);
    QProcess *other_program = start(other_path);
    QVERIFY(polite && stubborn && spared && other_program);
    // A copy of our program run by another user; starting one needs root.
    QProcess *other_user = nullptr;
#ifdef Q_OS_UNIX
    if (::geteuid() == 0) {
        other_user = start(core_path, { QStringLiteral("--as-uid"), QStringLiteral("65534") });
        QVERIFY(other_user);
    }
#endif

    const std::string program = core_path.toStdString();
    QCOMPARE(sorted(platform::find_own_processes(program)),
             sorted({ pid_of(polite), pid_of(stubborn), pid_of(spared) }));

    QElapsedTimer timer;
    timer.start();
    const std::vector<platform::ended_process> ended
        = platform::end_own_processes(program, 700, pid_of(spared));
    const qint64 elapsed = timer.elapsed();

    // Windows can ask only a program with a window to end: a console program is killed at once.
#ifdef Q_OS_WIN
    const auto polite_outcome = platform::ended_process::forced;
    const bool waited_for_grace = false;
#else
    const auto polite_outcome = platform::ended_process::graceful;
    const bool waited_for_grace = true;
#endif
    QCOMPARE(ended.size(), size_t(2));
    for (const platform::ended_process &entry : ended) {
        if (entry.pid == pid_of(polite)) {
            QCOMPARE(int(entry.outcome), int(polite_outcome));
        } else {
            QCOMPARE(entry.pid, pid_of(stubborn));
            QCOMPARE(int(entry.outcome), int(platform::ended_process::forced));
        }
    }
    // The stubborn copy held out for the grace period, then the kill took it at once.
    if (waited_for_grace)
        QVERIFY2(elapsed >= 650 && elapsed < 2500, qPrintable(QString::number(elapsed)));
    else
        QVERIFY2(elapsed < 650, qPrintable(QString::number(elapsed)));

    QVERIFY(polite->waitForFinished(5000));
    QVERIFY(ended_early(*polite));
    QVERIFY(stubborn->waitForFinished(5000));
    QVERIFY(ended_early(*stubborn));
    // Nothing else was signalled: the others still run, and end by themselves later.
    QCOMPARE(spared->state(), QProcess::Running);
    QCOMPARE(other_program->state(), QProcess::Running);
    if (other_user)
        QCOMPARE(other_user->state(), QProcess::Running);
    QCOMPARE(platform::find_own_processes(program), std::vector<std::int64_t> { pid_of(spared) });
}

void tst_program_processes::nothing_to_end()
{
    QProcess *other_program = start(other_path);
    QVERIFY(other_program);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(platform::end_own_processes(core_path.toStdString(), 5000).empty());
    QVERIFY(platform::end_own_processes(std::string(), 5000).empty());
    // Nothing asked to end means nothing to wait for.
    QVERIFY(timer.elapsed() < 1000);
    QCOMPARE(other_program->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_program_processes)
#include "tst_program_processes.moc"
