/*
 * Tests the program log both in this process and in child processes started from this same binary.
 * When the child variable is set, main runs childMain in the requested mode instead of the test
 * suite. The in-process test checks that take_pending_log returns queued lines joined by CRLF and
 * empties the queue. The child runs let the test read what write_log printed to standard output,
 * and what the child took, sent back through standard error in hex or through a file named by a
 * second variable.
 */
#include "base/program_log.h"

#include <QAtomicInt>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <vector>

namespace {

// Standard output is a text stream: the C runtime ends its lines the way of the system.
#ifdef Q_OS_WIN
const QByteArray printedLineEnd = QByteArrayLiteral("\r\n");
#else
const QByteArray printedLineEnd = QByteArrayLiteral("\n");
#endif

constexpr int writerCount = 4;
// Four writers of 3000 lines each give 12000 lines, expected both printed and taken.
constexpr int linesPerWriter = 3000;
const char childVariable[] = "TST_PROGRAM_LOG_CHILD";
const char takenFileVariable[] = "TST_PROGRAM_LOG_TAKEN";

// Runs in a child process so that its standard output can be checked.
int childMain(const QByteArray &mode)
{
    if (mode == "levels") {
        write_log(LOG_INFO, QStringLiteral("Ky"), QStringLiteral("kept"));
        // The LOG_DEBUG line is expected neither in standard output nor in the taken text.
        write_log(LOG_DEBUG, QStringLiteral("Ky"), QStringLiteral("dropped"));
        write_log(LOG_INFO, QStringLiteral("CLASH"), QStringLiteral("also kept"));
        const QString taken = take_pending_log();
        // In hex, since a text-mode stream on Windows would put a CR before each LF.
        std::fprintf(stderr, "%s", taken.toUtf8().toHex().constData());
        return 0;
    }

    // Writers on several threads while a taker keeps taking, as the log window's timer does.
    QAtomicInt writersLeft(writerCount);
    QString taken;
    std::unique_ptr<QThread> taker(QThread::create([&] {
        // Keeps taking while any writer is still running, so the queue is drained at the same time
        // as it fills.
        while (writersLeft.loadAcquire() > 0)
            taken += take_pending_log();
        // Collects lines written between the loop's last take and the counter reaching zero.
        taken += take_pending_log();
    }));
    taker->start();
    std::vector<std::unique_ptr<QThread>> writers;
    for (int w = 0; w < writerCount; ++w) {
        writers.emplace_back(QThread::create([w, &writersLeft] {
            for (int i = 0; i < linesPerWriter; ++i)
                write_log(LOG_INFO, QStringLiteral("T%1").arg(w), QString::number(i));
            // A writer counts down only after all its lines are queued, so zero means every line
            // has been written.
            writersLeft.fetchAndSubAcquire(1);
        }));
        writers.back()->start();
    }
    for (auto &writer : writers)
        writer->wait();
    taker->wait();
    // The taken text goes to a file because standard output must hold only the printed log lines.
    QFile out(QString::fromLocal8Bit(qgetenv(takenFileVariable)));
    if (!out.open(QIODevice::WriteOnly))
        return 2;
    out.write(taken.toUtf8());
    return 0;
}

// Every line "[Tw]: i" must appear once per writer, in increasing i.
void checkWriterOrder(const QList<QByteArray> &lines)
{
    std::vector<int> next(writerCount, 0);
    for (const QByteArray &line : lines) {
        // The expected shape is "[T2]: 17": the writer digit sits at index 2, "]: " at index 3,
        // and the number starts at index 6. This works only while writerCount stays below 10.
        QVERIFY2(line.startsWith("[T") && line.indexOf("]: ") == 3, line.constData());
        const int writer = line.at(2) - '0';
        QVERIFY2(writer >= 0 && writer < writerCount, line.constData());
        QCOMPARE(line.mid(6).toInt(), next[static_cast<size_t>(writer)]);
        ++next[static_cast<size_t>(writer)];
    }
    // Each counter must reach linesPerWriter; with the increasing check this catches both lost and
    // repeated lines.
    for (int count : next)
        QCOMPARE(count, linesPerWriter);
}

} // namespace

class tst_program_log : public QObject {
    Q_OBJECT
private slots:
    void takeReturnsLinesInWritingOrder();
    void levelOneIsNeitherPrintedNorQueued();
    void concurrentWritersLoseNothing();

private:
    QByteArray runChild(const QByteArray &mode, QByteArray *standardError, const QString &takenFile = {});
};

QByteArray tst_program_log::runChild(const QByteArray &mode, QByteArray *standardError,
                                     const QString &takenFile)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), QString::fromLatin1(mode));
    environment.insert(QString::fromLatin1(takenFileVariable), takenFile);
    child.setProcessEnvironment(environment);
    // Reruns this executable, and the child variable sends it to childMain.
    child.start(QCoreApplication::applicationFilePath(), {});
    // On a timeout or a nonzero exit this returns a message in place of the output, so the
    // caller's comparison fails and shows the child's standard error.
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return "child failed: " + child.readAllStandardError();
    *standardError = child.readAllStandardError();
    return child.readAllStandardOutput();
}

void tst_program_log::takeReturnsLinesInWritingOrder()
{
    // Empties anything queued earlier, so the comparison sees only this test's lines.
    take_pending_log();
    write_log(LOG_INFO, QStringLiteral("Ky"), QStringLiteral("first"));
    write_log(LOG_INFO, QStringLiteral("CLASH"), QStringLiteral("second"));
    write_log(LOG_INFO, QStringLiteral("CLASH_CORE"), QStringLiteral("第三"));
    // The taken text always ends lines with CRLF, unlike the printed text.
    QCOMPARE(take_pending_log(), QStringLiteral("[Ky]: first\r\n[CLASH]: second\r\n[CLASH_CORE]: 第三\r\n"));
    // The previous take has emptied the queue.
    QCOMPARE(take_pending_log(), QString());
    write_log(LOG_INFO, QStringLiteral("Ky"), QStringLiteral("after"));
    QCOMPARE(take_pending_log(), QStringLiteral("[Ky]: after\r\n"));
}

void tst_program_log::levelOneIsNeitherPrintedNorQueued()
{
    QByteArray taken;
    QCOMPARE(runChild("levels", &taken),
             "[Ky]: kept" + printedLineEnd + "[CLASH]: also kept" + printedLineEnd);
    QCOMPARE(QByteArray::fromHex(taken), QByteArray("[Ky]: kept\r\n[CLASH]: also kept\r\n"));
}

void tst_program_log::concurrentWritersLoseNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString takenFile = dir.filePath(QStringLiteral("taken.txt"));
    QByteArray ignored;
    const QByteArray printed = runChild("concurrent", &ignored, takenFile);

    QList<QByteArray> printedLines = printed.split('\n');
    // The output ends with a line end, so the split leaves an empty last element.
    QCOMPARE(printedLines.takeLast(), QByteArray());
    QCOMPARE(printedLines.size(), writerCount * linesPerWriter);
    checkWriterOrder(printedLines);
    // A failed check inside checkWriterOrder returns only from that helper, so the failure is
    // tested here to end this test.
    QVERIFY(!QTest::currentTestFailed());

    QFile file(takenFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray taken = file.readAll();
    QVERIFY(taken.endsWith("\r\n"));
    QList<QByteArray> takenLines = taken.split('\n');
    QCOMPARE(takenLines.takeLast(), QByteArray());
    QCOMPARE(takenLines.size(), writerCount * linesPerWriter);
    // Taken lines end in CRLF; splitting on LF leaves the CR to be chopped.
    for (QByteArray &line : takenLines) {
        QVERIFY(line.endsWith('\r'));
        line.chop(1);
    }
    checkWriterOrder(takenLines);
    QVERIFY(!QTest::currentTestFailed());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // childMain's return value becomes the child's exit code.
    if (qEnvironmentVariableIsSet(childVariable))
        return childMain(qgetenv(childVariable));
    tst_program_log test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_program_log.moc"
