#include "core/clash_manager.h"
#include "core_test_env.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_FROM_SANITIZER 1
#endif
#endif

#if defined(HEAP_FROM_SANITIZER)
// The sanitizer's own allocator; GCC ships no header for this part of its interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
// glibc's mallinfo2, or the Windows C runtime's heap walk.
#include <malloc.h>
#endif

// The configuration handed over by the subscription: written to config.yaml unchanged, and read
// for the controller address, the ports and the mode, each key on its own.
class tst_clash_cfg : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void update_clash_cfg_data();
    void update_clash_cfg();
    void configs_keep_other_keys();
    void repeated_configs_keep_one_document();

private:
    QTemporaryDir root;
    QByteArray file_bytes() const;
};

namespace {

const QByteArray baseline
    = "external-controller: 127.0.0.1:19090\nport: 17890\nsocks-port: 17891\nmode: Rule\n";

// Bytes the process holds on its heap now.
qint64 heap_in_use()
{
#if defined(HEAP_FROM_SANITIZER)
    return qint64(__sanitizer_get_current_allocated_bytes());
#elif defined(_WIN32)
    qint64 total = 0;
    _HEAPINFO entry {};
    int status;
    while ((status = _heapwalk(&entry)) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY)
            total += qint64(entry._size);
    }
    return status == _HEAPEND ? total : -1;
#else
    return qint64(mallinfo2().uordblks);
#endif
}

} // namespace

void tst_clash_cfg::initTestCase()
{
    QVERIFY(root.isValid());
    isolate_core_test(root);
    clash_manager::instance()->set_core_dir(QDir(root.path()).filePath("clash"));
}

QByteArray tst_clash_cfg::file_bytes() const
{
    QFile file(clash_manager::instance()->config_file());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_clash_cfg::update_clash_cfg_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("controller");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("socks_port");
    QTest::addColumn<QString>("mode");

    QTest::newRow("all_keys") << QByteArray("external-controller: 127.0.0.1:29090\nport: 7890\nsocks-port: "
                                            "7891\nmode: Global\nproxies: []\n")
                              << true << "127.0.0.1:29090" << 7890 << 7891 << "Global";
    QTest::newRow("empty_refused") << QByteArray() << false << "127.0.0.1:19090" << 17890 << 17891 << "Rule";
    QTest::newRow("missing_keys_keep_previous")
        << QByteArray("port: 8000\nrules: []\n") << true << "127.0.0.1:19090" << 8000 << 17891 << "Rule";
    QTest::newRow("non_integer_port") << QByteArray("port: abc\nsocks-port: 1.5\nmode: direct\n") << true
                                      << "127.0.0.1:19090" << 17890 << 17891 << "direct";
    QTest::newRow("port_out_of_range") << QByteArray("port: 70000\nsocks-port: -1\n") << true
                                       << "127.0.0.1:19090" << 17890 << 17891 << "Rule";
    QTest::newRow("port_zero_turns_off")
        << QByteArray("port: 0\n") << true << "127.0.0.1:19090" << 0 << 17891 << "Rule";
    QTest::newRow("wrong_types") << QByteArray("external-controller: [a, b]\nmode: {x: 1}\nport: [1]\n")
                                 << true << "127.0.0.1:19090" << 17890 << 17891 << "Rule";
    QTest::newRow("invalid_yaml") << QByteArray("port: [7890\nmode: \"global\n") << false << "127.0.0.1:19090"
                                  << 17890 << 17891 << "Rule";
    QTest::newRow("not_a_mapping") << QByteArray("just some text\n") << false << "127.0.0.1:19090" << 17890
                                   << 17891 << "Rule";
    QTest::newRow("binary_garbage") << QByteArray("\x00\xff\xfe: [\x01", 7) << false << "127.0.0.1:19090"
                                    << 17890 << 17891 << "Rule";
}

void tst_clash_cfg::update_clash_cfg()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QFETCH(QString, controller);
    QFETCH(int, port);
    QFETCH(int, socks_port);
    QFETCH(QString, mode);

    clash_manager *manager = clash_manager::instance();
    QVERIFY(manager->update_clash_cfg(baseline));
    QCOMPARE(file_bytes(), baseline);

    QSignalSpy updated(manager, &clash_manager::configs_updated);
    QCOMPARE(manager->update_clash_cfg(text), accepted);
    QCOMPARE(updated.count(), accepted ? 1 : 0);
    QCOMPARE(file_bytes(), accepted ? text : baseline);
#ifdef Q_OS_UNIX
    // It holds the lines' passwords: nobody but its owner may read it.
    const QFileDevice::Permissions user_group_other = QFile::permissions(manager->config_file()) & 0x0FFF;
    QCOMPARE(user_group_other, QFileDevice::ReadUser | QFileDevice::WriteUser);
#endif
    QCOMPARE(manager->controller_addr(), controller);
    QCOMPARE(manager->core_configs().value("port").toInt(), port);
    QCOMPARE(manager->core_configs().value("socks-port").toInt(), socks_port);
    QCOMPARE(manager->core_configs().value("mode").toString(), mode);
    // The copies the worker thread reads follow the object.
    QCOMPARE(manager->core_port(), port);
    QCOMPARE(manager->core_socks_port(), socks_port);
}

void tst_clash_cfg::configs_keep_other_keys()
{
    clash_manager *manager = clash_manager::instance();
    QVERIFY(manager->update_clash_cfg(baseline));
    QVERIFY(manager->update_clash_cfg("port: 1234\nsocks-port: 0\nmode: rule\nallow-lan: true\n"));
    const QJsonObject configs = manager->core_configs();
    QCOMPARE(configs.keys(), (QStringList { "mode", "port", "socks-port" }));
    QCOMPARE(manager->core_socks_port(), 0);
}

// A subscription refresh hands over a whole new configuration each time; the manager must keep
// only the latest one, however often that happens in a long run.
void tst_clash_cfg::repeated_configs_keep_one_document()
{
    QByteArray text = baseline + "proxies:\n";
    for (int i = 0; i < 2000; ++i)
        text += "  - {name: line" + QByteArray::number(i) + ", type: ss, server: 127.0.0.1, port: 1}\n";

    clash_manager *manager = clash_manager::instance();
    QVERIFY(manager->update_clash_cfg(baseline));
    const qint64 before = heap_in_use();
    if (before < 0)
        QSKIP("the C runtime cannot walk its heap here");
    QVERIFY(manager->update_clash_cfg(text));
    const qint64 one_document = heap_in_use() - before;
    QVERIFY(one_document > 0);
    for (int round = 0; round < 10; ++round)
        QVERIFY(manager->update_clash_cfg(text));
    const qint64 after = heap_in_use() - before;
    QVERIFY2(
        after < 2 * one_document,
        qPrintable(
            QStringLiteral("one document %1 bytes, after ten more %2 bytes").arg(one_document).arg(after)));
}

QTEST_GUILESS_MAIN(tst_clash_cfg)
#include "tst_clash_cfg.moc"
