#include "core/clash_manager.h"
#include "storage/app_settings.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// What differs between the Windows and the Linux build around the core's files, checked on both: the core
// program's name beside the client, the configuration written byte for byte (no CRLF line ends added on
// Windows, none taken away), and a recorded core found again when the folder is spelled in another case,
// which names the same file on Windows and another folder on Linux. No core runs here: a bounded sleeper
// program stands in for a left-over core.

namespace {

#ifdef Q_OS_WIN
const QString core_name = QStringLiteral("clash-windows-amd64.exe");
constexpr bool paths_ignore_case = true;
#else
const QString core_name = QStringLiteral("clash-linux-amd64");
constexpr bool paths_ignore_case = false;
#endif

const QString sleeper = QStringLiteral(TERVAN_BIN_DIR "/tervan_test_sleeper" TERVAN_EXE_SUFFIX);

} // namespace

class tst_core_files : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void core_program_is_named_for_the_system();
    void configuration_written_byte_for_byte_data();
    void configuration_written_byte_for_byte();
    void stale_core_found_by_path_data();
    void stale_core_found_by_path();

private:
    test_env root;
    clash_manager *manager = nullptr;
};

void tst_core_files::initTestCase()
{
    QVERIFY(root.is_valid());
    manager = clash_manager::instance();
}

void tst_core_files::core_program_is_named_for_the_system()
{
    const QString dir = QDir(root.path()).filePath(QStringLiteral("clash"));
    manager->set_core_dir(dir);
    const QFileInfo program(manager->core_program());
    QCOMPARE(program.fileName(), core_name);
    QCOMPARE(program.absolutePath(), QDir(dir).absolutePath());
    QCOMPARE(QFileInfo(manager->config_file()).fileName(), QStringLiteral("config.yaml"));
}

void tst_core_files::configuration_written_byte_for_byte_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("line_feeds") << QByteArray("port: 7890\nsocks-port: 7891\nmode: Rule\n");
    QTest::newRow("crlf_kept") << QByteArray("port: 7890\r\nmode: Rule\r\n");
    QTest::newRow("lone_cr_kept") << QByteArray("port: 7890\rmode: Rule\n");
    QTest::newRow("no_final_line_end") << QByteArray("mode: Rule");
    QTest::newRow("utf8_names") << QByteArray("proxies:\n  - {name: \"香港 01\", type: ss}\n");
    static const char nul_and_control[] = "a: \"x\"\n\0\x01\x1a\n";
    QTest::newRow("nul_and_control") << QByteArray(nul_and_control, sizeof nul_and_control - 1);
}

void tst_core_files::configuration_written_byte_for_byte()
{
    QFETCH(QByteArray, bytes);
    manager->set_core_dir(QDir(root.path()).filePath(QStringLiteral("bytes")));
    QVERIFY(manager->save_clash_cfg_file(bytes));
    QFile file(manager->config_file());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

// The start-up check ends a left-over core only when the recorded process runs our core program.
void tst_core_files::stale_core_found_by_path_data()
{
    QTest::addColumn<bool>("other_case");
    QTest::addColumn<bool>("other_program");
    QTest::addColumn<bool>("ended");

    QTest::newRow("our_core") << false << false << true;
    QTest::newRow("folder_in_other_case") << true << false << paths_ignore_case;
    QTest::newRow("other_program") << false << true << false;
}

void tst_core_files::stale_core_found_by_path()
{
    QFETCH(bool, other_case);
    QFETCH(bool, other_program);
    QFETCH(bool, ended);
    QVERIFY2(QFile::exists(sleeper), qPrintable(sleeper));

    const QString dir
        = QDir(root.path()).filePath(QStringLiteral("core_%1").arg(QLatin1String(QTest::currentDataTag())));
    QVERIFY(QDir().mkpath(dir));
    manager->set_core_dir(dir);
    const QString program = other_program ? QDir(dir).filePath(QStringLiteral("other" TERVAN_EXE_SUFFIX))
                                          : manager->core_program();
    QVERIFY(QFile::copy(sleeper, program));
    QProcess stale;
    stale.start(program, { QStringLiteral("--seconds"), QStringLiteral("30") });
    QVERIFY2(stale.waitForStarted(10000), qPrintable(stale.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(stale.canReadLine() || stale.state() != QProcess::Running, 10000);
    QCOMPARE(stale.readLine().trimmed(), QByteArray("ready"));
    app_settings()->setValue(QStringLiteral("clash_pid"), stale.processId());
    if (other_case)
        manager->set_core_dir(
            QDir(root.path())
                .filePath(QStringLiteral("CORE_%1").arg(QLatin1String(QTest::currentDataTag()))));

    manager->kill_stale_core();

    if (ended) {
        QVERIFY(stale.waitForFinished(10000));
        QVERIFY(stale.exitStatus() == QProcess::CrashExit || stale.exitCode() != 3);
    } else {
        QVERIFY(!stale.waitForFinished(300));
        QCOMPARE(stale.state(), QProcess::Running);
        stale.kill();
        stale.waitForFinished(10000);
    }
    QCOMPARE(app_settings()->value(QStringLiteral("clash_pid"), 0).toLongLong(), 0);
}

QTEST_GUILESS_MAIN(tst_core_files)
#include "tst_core_files.moc"
