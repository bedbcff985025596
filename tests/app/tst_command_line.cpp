#include "ui/build_info.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

// --help and --version are answered by the program itself, without a window (no display is
// given) and without waking or becoming the running instance.
class tst_command_line : public QObject {
    Q_OBJECT
private slots:
    void answers_without_gui_data();
    void answers_without_gui();
};

void tst_command_line::answers_without_gui_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    QTest::newRow("version") << "--version" << QStringLiteral("Tervan加速 ") + build_info::version();
    QTest::newRow("short_version") << "-v" << QStringLiteral("Git: ") + build_info::git_description();
    QTest::newRow("help") << "--help"
                          << "Usage:";
    QTest::newRow("help_all") << "--help-all"
                              << "--version";
}

void tst_command_line::answers_without_gui()
{
    QFETCH(QString, option);
    QFETCH(QString, expected);
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Were a window attempted, the platform plug-in would fail to start and the status differ.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(TERVAN_BIN_DIR "/tervan" TERVAN_EXE_SUFFIX), { option });
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    const QString out = QString::fromUtf8(client.readAllStandardOutput());
    QVERIFY2(out.contains(expected), qPrintable(out));
}

QTEST_GUILESS_MAIN(tst_command_line)
#include "tst_command_line.moc"
