/*
 * Exercises the single-instance layer from both sides: the shared-memory block layout and its
 * checksum, the instance key, the handshake encoding and decoding, and this process acting as
 * primary for local-socket peers. main() points TMPDIR at a fresh folder and builds a
 * SingleApplication before running the cases, so this process is itself a primary. Child processes
 * started through start() inherit that folder and a temporary home. The process cases run the peer
 * and client programs as children, read their stdout through waitForLine(), inspect the block with
 * readBlock(), and end each primary with a quit message sent from a further child.
 */
#include "app/InstanceBlock.h"
#include "app/SingleApplication.h"
#include "app/SingleApplicationPrivate.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSharedMemory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// The same options main() passes to SingleApplication, so keyFor() reproduces the key of a program
// with the given application name that uses these options and sets no organization or domain.
constexpr SingleApplication::InstanceOptions clientOptions
    = SingleApplication::PerUser | SingleApplication::IgnoreVersion | SingleApplication::IgnorePath;
// Upper bound for every wait on a child process, and for the whole line search in waitForLine().
constexpr int processTimeoutMs = 20000;

QString keyFor(const QString &applicationName)
{
    // Organization, domain, version and path are passed empty; with IgnoreVersion and IgnorePath
    // set the last two would not count anyway, and the user is the one running the test, as
    // PerUser requires.
    return SingleApplicationPrivate::computeInstanceKey(applicationName, QString(), QString(), QString(),
                                                        QString(), clientOptions,
                                                        SingleApplicationPrivate::currentUserName());
}

// Reads stdout lines until one starts with `prefix`; empty on time-out or exit.
QByteArray waitForLine(QProcess &process, const QByteArray &prefix)
{
    // One timer spans the whole search, so repeated reads share a single budget of
    // processTimeoutMs instead of each getting a fresh one.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < processTimeoutMs) {
        while (process.canReadLine()) {
            // Trimmed so a trailing line break or carriage return cannot stop a later endsWith()
            // check from matching.
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        // Waits only for the time left; a false return means the time ran out or the process
        // closed its output, and every complete line buffered so far was already scanned above.
        if (!process.waitForReadyRead(static_cast<int>(processTimeoutMs - timer.elapsed())))
            break;
    }
    return {};
}

// Copies the block out under the segment's lock, so a write by another process is never seen half
// done; the caller then checks the copy at leisure.
InstanceBlock readBlock(QSharedMemory &memory)
{
    InstanceBlock block;
    memory.lock();
    std::memcpy(&block, memory.constData(), sizeof block);
    memory.unlock();
    return block;
}

} // namespace

// Test object run by main() inside a SingleApplication; the slots with _data companions are
// table-driven, and the last three slots start child processes.
class tst_single_application : public QObject {
    Q_OBJECT
public:
    // Set by main() to this run's temporary folder; clientSecondaryWakesPrimary() copies the peer
    // there under the client's name.
    QString ipcDir;

private slots:
    void initTestCase();
    void blockLayout();
    void userNameIsCut();
    void crcCheckValue();
    void handshakeBytes();
    void instanceKey_data();
    void instanceKey();
    void handshakeDecoding_data();
    void handshakeDecoding();
    void primaryAnswersPeer_data();
    void primaryAnswersPeer();
    void partialHandshakeStaysPending();
    void staleBlockIsTakenOver_data();
    void staleBlockIsTakenOver();
    void clientSecondaryWakesPrimary();
    void clientCrashDoesNotLockOut();

private:
    // Reaches the private side of this process's SingleApplication to inspect its map of connected
    // peers and each peer's handshake stage.
    SingleApplicationPrivate *d() const { return static_cast<SingleApplication *>(qApp)->d_ptr; }
    // Starts a child in the temporary home's environment on the offscreen platform, with stdout
    // kept apart from stderr so waitForLine() sees only stdout. A failed start is only logged; the
    // caller's later waits then fail.
    std::unique_ptr<QProcess> start(const QString &program, const QStringList &arguments = {});
    // Runs the program once more with the argument quit and reports whether it ended within the
    // time limit and printed a line beginning "secondary" and ending " 1".
    bool sendQuit(const QString &program);

    // Temporary home whose environment start() gives to every child; initTestCase() requires it to
    // be valid.
    test_env home;
};

void tst_single_application::initTestCase()
{
    QVERIFY(home.is_valid());
    // The cases that connect to instanceKey() rely on this process holding the primary role.
    QVERIFY(static_cast<SingleApplication *>(qApp)->isPrimary());
    // Both child programs must be built next to the tests; the process cases start them by these
    // paths.
    QVERIFY(QFile::exists(QStringLiteral(TERVAN_BIN_DIR "/single_app_peer" TERVAN_EXE_SUFFIX)));
    QVERIFY(QFile::exists(QStringLiteral(TERVAN_BIN_DIR "/tervan" TERVAN_EXE_SUFFIX)));
}

std::unique_ptr<QProcess> tst_single_application::start(const QString &program, const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    // TMPDIR (set in main) is inherited: the children's block and server live in this run's folder.
    // The client's start-up resets the desktop proxy: the environment keeps it in the temporary home.
    QProcessEnvironment environment = home.process_environment();
    // offscreen lets the GUI client start without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(program, arguments);
    if (!process->waitForStarted(processTimeoutMs))
        qWarning() << "could not start" << program << process->errorString();
    return process;
}

bool tst_single_application::sendQuit(const QString &program)
{
    auto sender = start(program, { QStringLiteral("quit") });
    // waitForFinished() comes first, so the whole output is already buffered and waitForLine()
    // only has to scan it.
    return sender->waitForFinished(processTimeoutMs) && waitForLine(*sender, "secondary").endsWith(" 1");
}

void tst_single_application::blockLayout()
{
    InstanceBlock block;
    // Zeroing first makes the padding bytes defined, so the byte-for-byte comparison below depends
    // only on the fields.
    std::memset(&block, 0, sizeof block);
    block.hasPrimary = 1;
    block.secondaryCount = 2;
    block.primaryProcessId = 4242;
    setPrimaryUserName(block, "alice");
    block.checksum = blockCrc(block);

    // 152 bytes: hasPrimary at 0, secondaryCount at 4, primaryProcessId at 8 as eight bytes, a
    // 128-byte name from 16 to 143, the two-byte checksum at 144, then padding up to 152.
    QByteArray expected(152, '\0');
    expected[0] = 1;
    expected[4] = 2;
    expected[8] = char(0x92); // 4242 = 0x1092, little-endian
    expected[9] = char(0x10);
    expected.replace(16, 5, "alice");
    expected[144] = char(0xfc); // CRC-16/X-25 of the first 144 bytes: 0x8afc
    expected[145] = char(0x8a);
    // Comparing hex strings makes a failure message show which byte differs.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&block), sizeof block).toHex(), expected.toHex());
    QVERIFY(blockConsistent(block));
    // Changing a field without recomputing the checksum must make the block inconsistent.
    block.secondaryCount = 3;
    QVERIFY(!blockConsistent(block));

    // resetBlock() must leave a consistent empty block: no primary, process id -1 and an empty
    // name.
    resetBlock(block);
    QCOMPARE(block.hasPrimary, quint8(0));
    QCOMPARE(block.primaryProcessId, qint64(-1));
    QCOMPARE(block.primaryUserName[0], '\0');
    QVERIFY(blockConsistent(block));
}

void tst_single_application::userNameIsCut()
{
    InstanceBlock block;
    // Filling with 'z' makes any byte the call writes outside the name show up.
    std::memset(&block, 'z', sizeof block);
    // A 300-byte name is cut to 127 bytes plus the terminating NUL, so it fits the 128-byte field.
    setPrimaryUserName(block, QByteArray(300, 'x'));
    QCOMPARE(QByteArray(block.primaryUserName), QByteArray(127, 'x'));
    // setPrimaryUserName() does not update the checksum either; callers recompute it afterwards,
    // as blockLayout() does.
    QCOMPARE(block.checksum, quint16(0x7a7a)); // the bytes after the name are untouched
}

void tst_single_application::crcCheckValue()
{
    // The nine ASCII digits are the customary check input for a CRC variant, so this single value
    // pins the polynomial, reflection and final XOR together.
    QCOMPARE(crc16("123456789", 9), quint16(0x906E));
}

void tst_single_application::handshakeBytes()
{
    // 44 characters, the same key length the decoding cases assume at offset 4 + 44.
    const QString key = QString(43, QLatin1Char('A')) + QLatin1Char('=');
    // Worked out: body 55 = 4 (key length) + 44 (key) + 1 (kind) + 4 (instance number) + 2 (CRC),
    // integers big-endian, preceded by the eight-byte body length.
    const QByteArray expected = QByteArray::fromHex("0000000000000037" // body length 55
                                                    "0000002c") // key length 44
        + key.toLatin1()
        + QByteArray::fromHex("03" // KindReconnect
                              "00000005" // instance number
                              "c5aa"); // CRC-16/X-25 of the body so far
    QCOMPARE(encodeHandshake(key, KindReconnect, 5).toHex(), expected.toHex());
}

void tst_single_application::instanceKey_data()
{
    QTest::addColumn<QString>("application");
    QTest::addColumn<QString>("organization");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("options");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("key");

    // The first two rows must give the same key: with IgnoreVersion and IgnorePath set, a version
    // and a path make no difference.
    QTest::newRow("perUserSlashBecomesUnderscore") << "tervan"
                                                   << ""
                                                   << ""
                                                   << ""
                                                   << "" << int(clientOptions) << "user0"
                                                   << "+KzUFcYWy3Gb4ozD6R0KkP3YUHXZLO4DeuOT_wJSk3I=";
    QTest::newRow("ignoredVersionAndPathDoNotCount") << "tervan"
                                                     << ""
                                                     << ""
                                                     << "9.9"
                                                     << "/somewhere/tervan" << int(clientOptions) << "user0"
                                                     << "+KzUFcYWy3Gb4ozD6R0KkP3YUHXZLO4DeuOT_wJSk3I=";
    // Without PerUser the key differs from the first row although application and user are the
    // same.
    QTest::newRow("notPerUserIgnoresUser")
        << "tervan"
        << ""
        << ""
        << ""
        << "" << int(SingleApplication::IgnoreVersion | SingleApplication::IgnorePath) << "user0"
        << "nPVk3ZOYfADFhruecayM3ZddzJhrHWgcwNnjKeE0Cbk=";
    // Every field filled and only PerUser set, so organization, domain, version and path all enter
    // the key.
    QTest::newRow("everyFieldPathLowerCased") << "tervan"
                                              << "org"
                                              << "dom"
                                              << "1.2"
                                              << "/OPT/X/Tervan" << int(SingleApplication::PerUser) << "alice"
                                              << "LyCkqEJ7duhRE4Ic969uSiEPQfm3Qq8g22PBp9Pxy9g=";
}

void tst_single_application::instanceKey()
{
    QFETCH(QString, application);
    QFETCH(QString, organization);
    QFETCH(QString, domain);
    QFETCH(QString, version);
    QFETCH(QString, path);
    QFETCH(int, options);
    QFETCH(QString, user);
    QFETCH(QString, key);
    QCOMPARE(SingleApplicationPrivate::computeInstanceKey(application, organization, domain, version, path,
                                                          SingleApplication::InstanceOptions(options), user),
             key);
}

void tst_single_application::handshakeDecoding_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");

    const QString key = keyFor(QStringLiteral("any"));
    // A valid body without its length header, which is what decodeHandshakeBody() takes.
    const QByteArray good = encodeHandshake(key, KindSecondary, 9).mid(handshakeHeaderSize);
    QByteArray crcBit = good;
    // Flipping the lowest bit of the last CRC byte must be enough for refusal.
    crcBit[crcBit.size() - 1] = char(crcBit.at(crcBit.size() - 1) ^ 0x01);
    QByteArray kindBit = good;
    // Offset 4 + 44 is the kind byte, after the key length and a 44-character key; changing it
    // leaves the old CRC, which then no longer matches.
    kindBit[4 + 44] = char(kindBit.at(4 + 44) ^ 0x04);

    // A name padded after a NUL still names the key; the CRC covers the padded body.
    QByteArray padded;
    {
        // QDataStream writes a QByteArray as a 32-bit length followed by its bytes, so the padded
        // name gets a length that covers the NUL and the junk.
        QDataStream out(&padded, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_6);
        out << (key.toLatin1() + QByteArray("\0junk", 5)) << quint8(KindReconnect) << quint32(1);
        // The CRC covers everything written so far, the padding included.
        out << crc16(padded.constData(), padded.size());
    }

    QTest::newRow("good") << good << true;
    QTest::newRow("crcOneBitOff") << crcBit << false;
    QTest::newRow("kindBitFlipped") << kindBit << false;
    // A well-formed body made for another key must be refused even though its CRC is right.
    QTest::newRow("otherKey") << encodeHandshake(keyFor(QStringLiteral("other")), KindSecondary, 9).mid(8)
                              << false;
    // Three bytes short of 55: the CRC and the last byte of the instance number are missing.
    QTest::newRow("truncated") << good.left(good.size() - 3) << false;
    QTest::newRow("empty") << QByteArray() << false;
    // A key length of 0x7ffffff0 followed by only three bytes must be refused rather than read.
    QTest::newRow("hugeNameLength") << QByteArray::fromHex("7ffffff0414141") << false;
    QTest::newRow("nameEndsAtNul") << padded << true;
}

void tst_single_application::handshakeDecoding()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    HandshakeBody decoded;
    // The expected key is always the one for "any", so the otherKey row fails on the key
    // comparison.
    QCOMPARE(decodeHandshakeBody(body, keyFor(QStringLiteral("any")), &decoded), accepted);
}

void tst_single_application::primaryAnswersPeer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");

    // The name of this process's own server, so each peer reaches the primary that runs the tests.
    const QString key = static_cast<SingleApplication *>(qApp)->instanceKey();
    // A full handshake with its header; each row appends "hello" as the message that follows it.
    const QByteArray good = encodeHandshake(key, KindReconnect, 7);
    QByteArray crcBit = good;
    crcBit[crcBit.size() - 1] = char(crcBit.at(crcBit.size() - 1) ^ 0x01);
    QByteArray hugeHeader(8, '\0');
    hugeHeader[2] = 1; // 2^40 bytes announced

    QTest::newRow("good") << good + "hello" << true;
    QTest::newRow("crcOneBitOff") << crcBit + "hello" << false;
    QTest::newRow("wrongKey") << encodeHandshake(keyFor(QStringLiteral("other")), KindReconnect, 7) + "hello"
                              << false;
    // A header announcing 16 bytes followed by 16 bytes of 0xff: the length is right but the body
    // does not decode.
    QTest::newRow("garbageBody") << QByteArray::fromHex("0000000000000010") + QByteArray(16, char(0xff))
            + "hello" << false;
    // The header announces far more than is ever sent; the primary must drop the peer instead of
    // waiting for the rest.
    QTest::newRow("hugeAnnouncedBody") << hugeHeader + QByteArray(64, 'x') << false;
}

void tst_single_application::primaryAnswersPeer()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);

    auto *app = static_cast<SingleApplication *>(qApp);
    // Spies are attached before connecting, so no early signal is missed.
    QSignalSpy received(app, &SingleApplication::receivedMessage);
    QLocalSocket peer;
    QSignalSpy closed(&peer, &QLocalSocket::disconnected);
    peer.connectToServer(app->instanceKey());
    QVERIFY(peer.waitForConnected(5000));
    peer.write(bytes);
    // The server reads in this thread, so the event loop must run while the bytes go out; a
    // blocking wait would stall on Windows, where a pipe write completes only once it is read.
    QTRY_COMPARE(peer.bytesToWrite(), qint64(0));

    if (accepted) {
        QTRY_COMPARE(received.count(), 1);
        // The first argument is the instance number from the handshake, the second the bytes that
        // followed it.
        QCOMPARE(received.at(0).at(0).value<quint32>(), quint32(7));
        QCOMPARE(received.at(0).at(1).toByteArray(), QByteArray("hello"));
        // An accepted peer stays connected for further messages.
        QCOMPARE(peer.state(), QLocalSocket::ConnectedState);
        peer.disconnectFromServer();
    } else {
        // The disconnect may already have come during the write wait, so the spy's count is
        // checked before waiting.
        QVERIFY(closed.count() > 0 || closed.wait(5000));
        // A refused peer's trailing bytes are never delivered as a message.
        QCOMPARE(received.count(), 0);
    }
    // Whether accepted or refused, the primary must drop the peer from its map once the connection
    // ends.
    QTRY_VERIFY(d()->peers.isEmpty());
}

void tst_single_application::partialHandshakeStaysPending()
{
    auto *app = static_cast<SingleApplication *>(qApp);
    QSignalSpy received(app, &SingleApplication::receivedMessage);
    const QByteArray handshake = encodeHandshake(app->instanceKey(), KindReconnect, 3);
    QLocalSocket peer;
    peer.connectToServer(app->instanceKey());
    QVERIFY(peer.waitForConnected(5000));

    // Five bytes are fewer than the eight-byte header, so the server must keep waiting without
    // consuming them.
    peer.write(handshake.left(5));
    QTRY_COMPARE(peer.bytesToWrite(), qint64(0));
    QTRY_COMPARE(d()->peers.size(), 1);
    QLocalSocket *serverSide = d()->peers.firstKey();
    // The five bytes stay unread on the server side until the whole header is there.
    QTRY_COMPARE(serverSide->bytesAvailable(), qint64(5));
    QCOMPARE(d()->peers.first().stage, AwaitHeader);

    // 25 bytes sent in all: the header is consumed, 55 is taken as the body length, and 25 - 8 =
    // 17 body bytes wait for the rest.
    peer.write(handshake.mid(5, 20));
    QTRY_COMPARE(peer.bytesToWrite(), qint64(0));
    QTRY_COMPARE(d()->peers.first().stage, AwaitBody);
    QCOMPARE(d()->peers.first().bodyLength, quint64(55));
    QTRY_COMPARE(serverSide->bytesAvailable(), qint64(17));

    // The remaining 63 - 25 = 38 handshake bytes arrive in one write with the message, so the
    // server must split at the handshake's end and deliver "hi" on its own.
    peer.write(handshake.mid(25) + "hi");
    QTRY_COMPARE(peer.bytesToWrite(), qint64(0));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).value<quint32>(), quint32(3));
    QCOMPARE(received.at(0).at(1).toByteArray(), QByteArray("hi"));
    QCOMPARE(d()->peers.first().stage, Connected);

    // Once Connected, raw bytes go straight out as messages.
    peer.write("more");
    QTRY_COMPARE(peer.bytesToWrite(), qint64(0));
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(received.at(1).at(1).toByteArray(), QByteArray("more"));
    peer.disconnectFromServer();
    QTRY_VERIFY(d()->peers.isEmpty());
}

void tst_single_application::staleBlockIsTakenOver_data()
{
    QTest::addColumn<QString>("recorded");

    QTest::newRow("deadPrimary") << "dead";
    QTest::newRow("livePidWithoutServer") << "alive";
    QTest::newRow("inconsistentForFiveSeconds") << "inconsistent";
}

void tst_single_application::staleBlockIsTakenOver()
{
    QFETCH(QString, recorded);
    const QString program = QStringLiteral(TERVAN_BIN_DIR "/single_app_peer" TERVAN_EXE_SUFFIX);

    // The alive row records this very process: its pid is live, but no server listens under the
    // peer's key.
    qint64 recordedPid = QCoreApplication::applicationPid();
    if (recorded == QLatin1String("dead")) {
        QProcess gone;
        // This test program, asked only to list its functions, ends at once on every system.
        gone.start(QCoreApplication::applicationFilePath(), { QStringLiteral("-functions") });
        QVERIFY(gone.waitForStarted());
        // The pid of a child killed just below, so the block names a process that has ended.
        recordedPid = gone.processId();
        gone.kill();
        QVERIFY(gone.waitForFinished());
    }

    // What a crashed primary leaves behind: the block stays, claiming a primary.
    QSharedMemory memory(keyFor(QStringLiteral("single_app_peer")));
    // create() fails if a segment under this key already exists, so the case starts from a block
    // it wrote itself; staying attached lets readBlock() check it after the peer ends.
    QVERIFY2(memory.create(sizeof(InstanceBlock)), qPrintable(memory.errorString()));
    InstanceBlock block;
    resetBlock(block);
    block.hasPrimary = 1;
    block.primaryProcessId = recordedPid;
    block.checksum = blockCrc(block);
    if (recorded == QLatin1String("inconsistent"))
        block.checksum ^= 1;
    memory.lock();
    std::memcpy(memory.data(), &block, sizeof block);
    memory.unlock();

    // The peer must decide it is primary despite the block and print "primary" followed by its own
    // pid.
    auto primary = start(program);
    const QByteArray line = waitForLine(*primary, "primary");
    QCOMPARE(line, "primary " + QByteArray::number(primary->processId()));
    // The take-over rewrote the block consistently, with the new owner's pid.
    const InstanceBlock after = readBlock(memory);
    QVERIFY(blockConsistent(after));
    QCOMPARE(after.primaryProcessId, primary->processId());

    QVERIFY(sendQuit(program));
    // Under Wine at full load a quit message to the new primary was once seen to go unanswered
    // (one run in seven, not reproduced since); what this row checks is the take-over and the
    // orderly end after it, so the message is sent once more before the row fails.
    if (!primary->waitForFinished(processTimeoutMs)) {
        qWarning("the primary did not end on the first quit message; sending it again");
        QVERIFY(sendQuit(program));
        QVERIFY(primary->waitForFinished(processTimeoutMs));
    }
    // The quit ends the primary normally, and it releases the block: hasPrimary is back to 0.
    QCOMPARE(primary->exitCode(), 0);
    QCOMPARE(readBlock(memory).hasPrimary, quint8(0));
}

void tst_single_application::clientSecondaryWakesPrimary()
{
    // Named like the client, the bare program shares its key and shows what the client sends.
    const QString alias = QDir(ipcDir).filePath(QStringLiteral("tervan" TERVAN_EXE_SUFFIX));
    // The copy lives in this run's folder and is removed at the end.
    QVERIFY(QFile::copy(QStringLiteral(TERVAN_BIN_DIR "/single_app_peer" TERVAN_EXE_SUFFIX), alias));
    auto primary = start(alias);
    // Waiting for the primary line first means the client finds a running primary and acts as a
    // secondary.
    QVERIFY(!waitForLine(*primary, "primary").isEmpty());

    auto client = start(QStringLiteral(TERVAN_BIN_DIR "/tervan" TERVAN_EXE_SUFFIX));
    // The client must end with status 0 after handing its start to the primary.
    QVERIFY(client->waitForFinished(processTimeoutMs));
    QCOMPARE(client->exitStatus(), QProcess::NormalExit);
    QCOMPARE(client->exitCode(), 0);
    // The primary prints what it received: a nonzero instance number and the client's payload
    // 445501.
    QVERIFY(QRegularExpression(QStringLiteral("^received [1-9][0-9]* 445501$"))
                .match(QString::fromLatin1(waitForLine(*primary, "received")))
                .hasMatch());

    QVERIFY(sendQuit(alias));
    QVERIFY(primary->waitForFinished(processTimeoutMs));
    QFile::remove(alias);
}

void tst_single_application::clientCrashDoesNotLockOut()
{
    const QString client = QStringLiteral(TERVAN_BIN_DIR "/tervan" TERVAN_EXE_SUFFIX);
    // Attaching to the client's block lets the case watch the primary role change hands.
    QSharedMemory memory(keyFor(QStringLiteral("tervan")));

    auto first = start(client);
    // Polled until the first client has created the segment; isAttached() stops a second attach
    // once one succeeded.
    QTRY_VERIFY_WITH_TIMEOUT(memory.isAttached() || memory.attach(), processTimeoutMs);
    // The first client is primary once its pid is in the block.
    QTRY_COMPARE_WITH_TIMEOUT(readBlock(memory).primaryProcessId, first->processId(), processTimeoutMs);

    // A second start finds a live primary, ends with 0 and leaves the first running.
    auto second = start(client);
    QVERIFY(second->waitForFinished(processTimeoutMs));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);

    // kill() gives the client no chance to clear the block, just as a crash would.
    first->kill();
    QVERIFY(first->waitForFinished(processTimeoutMs));
    const InstanceBlock left = readBlock(memory);
    QCOMPARE(left.hasPrimary, quint8(1)); // the crash left the block claiming a primary

    // The third start must take over the stale block rather than stay locked out as a secondary.
    auto third = start(client);
    QTRY_COMPARE_WITH_TIMEOUT(readBlock(memory).primaryProcessId, third->processId(), processTimeoutMs);
    QCOMPARE(third->state(), QProcess::Running);

    // The new primary serves: a further start is a secondary again.
    auto fourth = start(client);
    QVERIFY(fourth->waitForFinished(processTimeoutMs));
    QCOMPARE(fourth->exitCode(), 0);
    QCOMPARE(third->state(), QProcess::Running);

    third->kill();
    QVERIFY(third->waitForFinished(processTimeoutMs));
    // Detaches and removes the server name left by the killed third client, so nothing of it
    // outlives the run.
    memory.detach();
    QLocalServer::removeServer(keyFor(QStringLiteral("tervan")));
}

int main(int argc, char *argv[])
{
    // The block's key file and the local server's socket live in the temporary folder: a folder
    // of this run's own keeps it apart from a running client and from parallel test runs.
    QTemporaryDir ipcDir;
    if (!ipcDir.isValid())
        return 1;
    // Set before SingleApplication is built, so this process's own block and server already use
    // the run's folder.
    qputenv("TMPDIR", QFile::encodeName(ipcDir.path()));
    // Test mode keeps QStandardPaths locations apart from the user's real ones.
    QStandardPaths::setTestModeEnabled(true);
    // Built before the test object: qApp must be a SingleApplication, and primary, for
    // initTestCase() and d().
    SingleApplication app(argc, argv, true, clientOptions, 1000);
    tst_single_application test;
    test.ipcDir = ipcDir.path();
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_application.moc"
