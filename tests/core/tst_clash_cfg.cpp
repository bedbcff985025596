/*
 * Tests clash_manager::update_clash_cfg, which takes downloaded configuration text, writes it to
 * config_file and derives the controller address, the ports and the mode from it. Each data row
 * first installs a baseline and then feeds one input. It checks whether the input is accepted,
 * what reached the disk (parsed with yaml-cpp and compared key by key) and what the manager
 * reports afterwards. Refused inputs must leave the previous file and values in place. Two further
 * tests check that core_configs holds only mode, port and socks-port, and that repeated large
 * updates do not keep growing the heap, read from the sanitizer, the Windows heap walk or
 * mallinfo2.
 */
#include "core/clash_manager.h"
#include "support/test_env.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <yaml-cpp/yaml.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC's macro or Clang's feature test marks an AddressSanitizer build, and such a build reads its
// heap use from the sanitizer's own count of allocated bytes.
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
    // Temporary folder that holds the manager's core directory; initTestCase stops the run when it
    // could not be made.
    test_env root;
    // Empty when config.yaml cannot be opened, so a missing file never matches a written one.
    QByteArray file_bytes() const;
};

namespace {

// Holds the values refused rows expect to survive (controller port 19090, port 17890, socks-port
// 17891, mode Rule); accepted rows also expect 17890 and 17891 for ports their text leaves
// unusable or unset.
const QByteArray settings
    = "external-controller: 127.0.0.1:19090\nport: 17890\nsocks-port: 17891\nmode: Rule\n";
// Installed before every row so each row starts from a known good file; one proxy is enough for it
// to be accepted.
const QByteArray baseline = settings + "proxies:\n  - {name: a, type: ss, server: 127.0.0.1, port: 1}\n";
// Added to the accepted rows because a text without a non-empty proxies list is refused, as the
// no_proxies and empty_proxies rows show.
const QByteArray one_proxy = "proxies:\n  - {name: x, type: ss, server: 127.0.0.1, port: 2}\n";

// Bytes the process holds on its heap now.
qint64 heap_in_use()
{
#if defined(HEAP_FROM_SANITIZER)
    return qint64(__sanitizer_get_current_allocated_bytes());
#elif defined(_WIN32)
    qint64 total = 0;
    _HEAPINFO entry {};
    int status;
    // Sums the sizes of the blocks in use. Any walk result other than reaching the end gives -1,
    // which the growth test turns into a skip.
    while ((status = _heapwalk(&entry)) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY)
            total += qint64(entry._size);
    }
    return status == _HEAPEND ? total : -1;
#else
    // uordblks counts the bytes in chunks in use; mallinfo2 has size_t fields, so a large heap
    // does not wrap the way it would with int.
    return qint64(mallinfo2().uordblks);
#endif
}

// A top-level scalar as text; empty when the key is missing or holds no scalar, so a check fails
// instead of throwing.
std::string scalar(const YAML::Node &document, const char *key)
{
    // Indexing a const node adds no key. A missing key yields a node that is not a scalar, hence
    // the empty string.
    const YAML::Node node = document[key];
    return node.IsScalar() ? node.Scalar() : std::string();
}

} // namespace

void tst_clash_cfg::initTestCase()
{
    QVERIFY(root.is_valid());
    // Puts config_file inside the temporary folder, so writes and permission checks never touch a
    // real installation.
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
    QTest::addColumn<int>("controller_port"); // -1: any free port the client chose
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("socks_port");
    QTest::addColumn<QString>("mode");

    QTest::newRow("all_keys") << QByteArray("external-controller: 127.0.0.1:29090\nport: 7890\nsocks-port: "
                                            "7891\nmode: Global\n"
                                            + one_proxy)
                              << true << 29090 << 7890 << 7891 << "Global";
    // The controller is always ours, on loopback: a host named by the download is never contacted.
    QTest::newRow("foreign_controller_host") << QByteArray("external-controller: 10.99.0.1:80\n" + one_proxy)
                                             << true << 80 << 17890 << 17891 << "Rule";
    QTest::newRow("controller_with_credentials_and_path")
        << QByteArray("external-controller: user:pw@evil.example:80/x\n" + one_proxy) << true << -1 << 17890
        << 17891 << "Rule";
    // With no controller key, one is still written (-1). port takes the download's 8000 and
    // socks-port stays 17891.
    QTest::newRow("no_controller") << QByteArray("port: 8000\n" + one_proxy) << true << -1 << 8000 << 17891
                                   << "Rule";
    QTest::newRow("downloaded_secret_replaced")
        << QByteArray("secret: theirs\nexternal-controller: ':9999'\n" + one_proxy) << true << 9999 << 17890
        << 17891 << "Rule";
    // JSON is valid YAML flow style, so a one-line mapping is accepted just like block style.
    QTest::newRow("flow_style_mapping")
        << QByteArray("{\"port\": 7000, \"proxies\": [{\"name\": \"x\"}], \"external-controller\": "
                      "\"127.0.0.1:18080\"}")
        << true << 18080 << 7000 << 17891 << "Rule";
    QTest::newRow("crlf_lines") << QByteArray(
        "external-controller: 0.0.0.0:18181\r\nsecret: s\r\nport: 7001\r\n"
        "proxies:\r\n  - {name: x}\r\n")
                                << true << 18181 << 7001 << 17891 << "Rule";
    // Ports that are not integers fall back to 17890 and 17891, while mode is taken as text even
    // in lower case.
    QTest::newRow("non_integer_port") << QByteArray("port: abc\nsocks-port: 1.5\nmode: direct\n" + one_proxy)
                                      << true << -1 << 17890 << 17891 << "direct";
    // 70000 is above 65535 and -1 is below zero; both fall back.
    QTest::newRow("port_out_of_range")
        << QByteArray("port: 70000\nsocks-port: -1\n" + one_proxy) << true << -1 << 17890 << 17891 << "Rule";
    // Zero is kept as given and not treated as out of range, so core_port reports 0.
    QTest::newRow("port_zero_turns_off")
        << QByteArray("port: 0\n" + one_proxy) << true << -1 << 0 << 17891 << "Rule";
    // Sequences and mappings where scalars belong are ignored key by key, and the rest of the text
    // is still accepted.
    QTest::newRow("wrong_types") << QByteArray("external-controller: [a, b]\nmode: {x: 1}\nport: [1]\n"
                                               + one_proxy)
                                 << true << -1 << 17890 << 17891 << "Rule";

    // Refused: the last good file and every value stay.
    QTest::newRow("empty_refused") << QByteArray() << false << 19090 << 17890 << 17891 << "Rule";
    // An unclosed bracket and an unclosed quote make the parse fail.
    QTest::newRow("invalid_yaml") << QByteArray("port: [7890\nmode: \"global\n") << false << 19090 << 17890
                                  << 17891 << "Rule";
    QTest::newRow("not_a_mapping") << QByteArray("just some text\n") << false << 19090 << 17890 << 17891
                                   << "Rule";
    // The length 7 is given because the text starts with a NUL byte, which would otherwise end it
    // at once.
    QTest::newRow("binary_garbage") << QByteArray("\x00\xff\xfe: [\x01", 7) << false << 19090 << 17890
                                    << 17891 << "Rule";
    // A JSON error object parses as a mapping but has no proxies, so it is refused.
    QTest::newRow("json_error_reply")
        << QByteArray("{\"code\":0,\"msg\":\"未登录\"}") << false << 19090 << 17890 << 17891 << "Rule";
    QTest::newRow("no_proxies") << QByteArray("port: 8000\nmode: Global\n") << false << 19090 << 17890
                                << 17891 << "Rule";
    QTest::newRow("empty_proxies") << QByteArray("port: 8000\nproxies: []\n") << false << 19090 << 17890
                                   << 17891 << "Rule";
    QTest::newRow("proxies_not_a_list")
        << QByteArray("port: 8000\nproxies: {a: 1}\n") << false << 19090 << 17890 << 17891 << "Rule";
    // 5 << 20 is 5,242,880 bytes of comment. The text parses and has a proxy, so only its size can
    // cause the refusal.
    QTest::newRow("five_megabytes") << QByteArray("port: 8000\n" + one_proxy + "# " + QByteArray(5 << 20, 'x')
                                                  + "\n")
                                    << false << 19090 << 17890 << 17891 << "Rule";
}

void tst_clash_cfg::update_clash_cfg()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QFETCH(int, controller_port);
    QFETCH(int, port);
    QFETCH(int, socks_port);
    QFETCH(QString, mode);

    clash_manager *manager = clash_manager::instance();
    // Re-applied every row, so refused rows are compared against a known file and controller port
    // 19090.
    QVERIFY(manager->update_clash_cfg(baseline));
    const QByteArray last_good = file_bytes();
    const YAML::Node good = YAML::Load(last_good.toStdString());
    QCOMPARE(QString::fromStdString(scalar(good, "external-controller")), QStringLiteral("127.0.0.1:19090"));

    // Attached after the baseline update, so only the update under test is counted.
    QSignalSpy updated(manager, &clash_manager::configs_updated);
    QCOMPARE(manager->update_clash_cfg(text), accepted);
    QCOMPARE(updated.count(), accepted ? 1 : 0);
    if (!accepted) {
        QCOMPARE(file_bytes(), last_good);
    } else {
        // Everything the download said is there, but the controller and its secret are ours.
        const YAML::Node written = YAML::Load(file_bytes().toStdString());
        const YAML::Node downloaded = YAML::Load(text.toStdString());
        const QString controller = QString::fromStdString(scalar(written, "external-controller"));
        QVERIFY2(controller.startsWith("127.0.0.1:"), qPrintable(controller));
        const int written_port = controller.section(':', 1).toInt();
        if (controller_port > 0)
            QCOMPARE(written_port, controller_port);
        else
            QVERIFY(written_port > 0);
        QCOMPARE(manager->controller_addr(), controller);
        const std::string secret = scalar(written, "secret");
        // A fresh 64-character secret is written on each update, so it must differ from the one
        // the baseline update wrote.
        QCOMPARE(int(secret.size()), 64);
        QVERIFY(secret != scalar(good, "secret"));
        QCOMPARE(written["proxies"].size(), downloaded["proxies"].size());
        // Every downloaded key other than the controller and secret must dump identically, so
        // nothing else is rewritten.
        for (const auto &entry : downloaded) {
            const std::string key = entry.first.as<std::string>();
            if (key != "external-controller" && key != "secret")
                QVERIFY2(YAML::Dump(written[key]) == YAML::Dump(entry.second), key.c_str());
        }
        QVERIFY(!file_bytes().contains("theirs"));
    }
#ifdef Q_OS_UNIX
    // It holds the lines' passwords and the controller's secret: nobody but its owner may read it.
    const QFileDevice::Permissions user_group_other = QFile::permissions(manager->config_file()) & 0x0FFF;
    QCOMPARE(user_group_other, QFileDevice::ReadUser | QFileDevice::WriteUser);
#endif
    // Refused rows still report the baseline controller, since their controller_port column is
    // 19090.
    if (!accepted)
        QCOMPARE(manager->controller_addr(), QStringLiteral("127.0.0.1:%1").arg(controller_port));
    QCOMPARE(manager->core_configs().value("port").toInt(), port);
    QCOMPARE(manager->core_configs().value("socks-port").toInt(), socks_port);
    QCOMPARE(manager->core_configs().value("mode").toString(), mode);
    QCOMPARE(manager->core_port(), port);
    QCOMPARE(manager->core_socks_port(), socks_port);
}

void tst_clash_cfg::configs_keep_other_keys()
{
    clash_manager *manager = clash_manager::instance();
    QVERIFY(manager->update_clash_cfg(baseline));
    QVERIFY(
        manager->update_clash_cfg("port: 1234\nsocks-port: 0\nmode: rule\nallow-lan: true\n" + one_proxy));
    const QJsonObject configs = manager->core_configs();
    // QJsonObject lists its keys sorted; allow-lan from the download must not appear.
    QCOMPARE(configs.keys(), (QStringList { "mode", "port", "socks-port" }));
    // A downloaded socks-port of 0 is kept as given.
    QCOMPARE(manager->core_socks_port(), 0);
}

// A subscription refresh hands over a whole new configuration each time; the manager must keep
// only the latest one, however often that happens in a long run.
void tst_clash_cfg::repeated_configs_keep_one_document()
{
    // 2000 lines make one document's share of the heap large enough to stand out against allocator
    // noise.
    QByteArray text = settings + "proxies:\n";
    for (int i = 0; i < 2000; ++i)
        text += "  - {name: line" + QByteArray::number(i) + ", type: ss, server: 127.0.0.1, port: 1}\n";

    clash_manager *manager = clash_manager::instance();
    QVERIFY(manager->update_clash_cfg(baseline));
    // Measured after the baseline update, so only the bigger document and its repeats count.
    const qint64 before = heap_in_use();
    if (before < 0)
        QSKIP("the C runtime cannot walk its heap here");
    QVERIFY(manager->update_clash_cfg(text));
    const qint64 one_document = heap_in_use() - before;
    QVERIFY(one_document > 0);
    for (int round = 0; round < 10; ++round)
        QVERIFY(manager->update_clash_cfg(text));
    // Ten more identical updates must leave less than twice one document's growth. If each update
    // kept its predecessor, the growth would come to about eleven times.
    const qint64 after = heap_in_use() - before;
    QVERIFY2(
        after < 2 * one_document,
        qPrintable(
            QStringLiteral("one document %1 bytes, after ten more %2 bytes").arg(one_document).arg(after)));
}

QTEST_GUILESS_MAIN(tst_clash_cfg)
#include "tst_clash_cfg.moc"
