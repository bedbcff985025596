/*
 * Table-driven test of url_opener::open with the launcher replaced by a recorder. Each row gives
 * an address and whether it should be handed on. The check passes when open's result, the number
 * of launches and the launched address all match.
 */
#include "ui/url_opener.h"

#include <QtTest>

// Addresses from the service reach the browser only when they are absolute http or https addresses.
class tst_url_opener : public QObject {
    Q_OBJECT
private slots:
    // The recording launcher captures a list local to open() by reference, so it is cleared after
    // each row before that list goes away.
    void cleanup() { url_opener::set_launcher({}); }
    void open_data();
    void open();
};

void tst_url_opener::open_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("handed_on");
    QTest::newRow("http") << "http://www.tervan.test/" << true;
    QTest::newRow("https_with_query") << "https://pay.tervan.test/order?id=7&sign=ab" << true;
    QTest::newRow("upper_case_scheme") << "HTTPS://www.tervan.test/" << true;
    QTest::newRow("surrounding_blanks") << "  https://www.tervan.test/  " << true;
    QTest::newRow("file") << "file:///bin/sh" << false;
    QTest::newRow("file_on_host") << "file://host/share/run.exe" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("custom_scheme") << "tencent://message/?uin=1" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("relative") << "/pay/order" << false;
    QTest::newRow("no_scheme") << "www.tervan.test" << false;
    // The scheme is allowed, but the host is empty.
    QTest::newRow("http_without_host") << "http:///etc/passwd" << false;
    // The space in the host makes the address invalid.
    QTest::newRow("not_a_url") << "http://exa mple.com" << false;
}

void tst_url_opener::open()
{
    QFETCH(QString, address);
    QFETCH(bool, handed_on);
    QList<QUrl> launched;
    url_opener::set_launcher([&launched](const QUrl &url) {
        launched << url;
        return true;
    });
    QCOMPARE(url_opener::open(address), handed_on);
    QCOMPARE(launched.size(), handed_on ? 1 : 0);
    // The launched address is the trimmed text, so surrounding blanks are stripped before launch.
    if (handed_on)
        QCOMPARE(launched.first(), QUrl(address.trimmed()));
}

QTEST_GUILESS_MAIN(tst_url_opener)
#include "tst_url_opener.moc"
