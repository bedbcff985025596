/*
 * Checks masking of personal data in two forms: ky::param_line for one request parameter, and
 * mask_personal_text for free text such as reply excerpts. Both are table-driven; param_lines also
 * checks that the raw value never shows in the masked line, except for the unmasked key and for
 * empty values.
 */
#include "api/ky.h"
#include "base/log_masking.h"

#include <QtTest>

// E-mail addresses and phone numbers reach the log masked, through the request parameter lines.

class tst_log_masking : public QObject {
    Q_OBJECT
private slots:
    void param_lines_data();
    void param_lines();
    void free_text_data();
    void free_text();
};

void tst_log_masking::param_lines_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("line");

    // The local part shrinks to its first character plus "***" and the text after the last "@" is
    // kept, so a quoted local part holding "@" keeps only its opening quote. With no "@" or no
    // domain the whole value becomes "***", and an empty value stays empty.
    QTest::newRow("email") << "email"
                           << "dev@tervan.test"
                           << "param: email d***@tervan.test";
    QTest::newRow("email_one_letter_local_part") << "email"
                                                 << "d@tervan.test"
                                                 << "param: email d***@tervan.test";
    QTest::newRow("email_at_in_quoted_local_part") << "email"
                                                   << "\"a@b\"@tervan.test"
                                                   << "param: email \"***@tervan.test";
    QTest::newRow("email_without_at") << "email"
                                      << "devtervan.test"
                                      << "param: email ***";
    QTest::newRow("email_without_domain") << "email"
                                          << "dev@"
                                          << "param: email ***";
    QTest::newRow("email_empty") << "email"
                                 << ""
                                 << "param: email ";
    // The first three and last four characters are kept around "****", so "+8613812345678" keeps
    // "+86" and "5678"; five characters give "****" alone.
    QTest::newRow("phone") << "phone"
                           << "13800000000"
                           << "param: phone 138****0000";
    QTest::newRow("phone_with_country_code") << "phone"
                                             << "+8613812345678"
                                             << "param: phone +86****5678";
    QTest::newRow("phone_short") << "phone"
                                 << "12345"
                                 << "param: phone ****";
    QTest::newRow("phone_empty") << "phone"
                                 << ""
                                 << "param: phone ";
    // A key outside the masked set, such as device, passes its value through unchanged.
    QTest::newRow("other_key_unchanged") << "device"
                                         << "13800000000"
                                         << "param: device 13800000000";
    // A secret key keeps its six-asterisk form even when its value looks like an e-mail.
    QTest::newRow("secret_still_hidden") << "passwd"
                                         << "dev@tervan.test"
                                         << "param: passwd ******";
}

void tst_log_masking::param_lines()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, line);

    QCOMPARE(ky::param_line(key, value), line);
    // Empty values and the device row are skipped because their lines are meant to hold the value.
    if (!value.isEmpty() && key != QLatin1String("device"))
        QVERIFY(!ky::param_line(key, value).contains(value));
}

void tst_log_masking::free_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");

    // Addresses and 11-digit numbers inside a JSON excerpt are masked the same way as parameter
    // lines, and several addresses in one string are each masked.
    QTest::newRow("reply_excerpt") << R"({"email":"dev@tervan.test","phone":"13800000000","n)"
                                   << R"({"email":"d***@tervan.test","phone":"138****0000","n)";
    QTest::newRow("two_addresses") << "a.b@x.example, c@y.example"
                                   << "a***@x.example, c***@y.example";
    // A 27-digit order number and a 12-digit id stay intact even though both contain a mobile-like
    // run, as does an 11-digit number starting with 10.
    QTest::newRow("order_number_kept") << "order 202612130138000000000"
                                       << "order 202612130138000000000";
    QTest::newRow("twelve_digits_kept") << "id 138000000001"
                                        << "id 138000000001";
    QTest::newRow("not_mobile_prefix_kept") << "10800000000"
                                            << "10800000000";
    // Text with neither addresses nor phone numbers, and empty text, come back unchanged.
    QTest::newRow("html_page") << "<html>502 Bad Gateway</html>"
                               << "<html>502 Bad Gateway</html>";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_log_masking::free_text()
{
    QFETCH(QString, text);
    QFETCH(QString, masked);

    QCOMPARE(mask_personal_text(text), masked);
}

QTEST_GUILESS_MAIN(tst_log_masking)
#include "tst_log_masking.moc"
