/*
 * Checks how user_data reads a server reply and what it derives from it, and the membership_levels
 * lookup table. Each data-driven row parses a JSON fixture with object(), runs init_data on a
 * fresh user_data, and reads one member back by name through field(), so one test function covers
 * every field and every type rule. The rows fix three reading rules. 32-bit fields take only whole
 * JSON numbers that fit an int. String fields take only JSON strings. Traffic fields take
 * non-negative whole numbers or digit-only strings that fit qint64. Other slots cover a repeated
 * init_data, the expiry countdown, the remaining quota and the level rows.
 */
#include "model/membership_levels.h"
#include "model/user_data.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QtTest>

#include <limits>

namespace {

// Parses a fixture into its top-level object. A fixture that fails to parse stops the whole run
// through qFatal, so no row can pass on an empty object; init_data on {} gives the same defaults
// that several rows expect.
QJsonObject object(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture %s: %s", json, qPrintable(error.errorString()));
    // A valid document whose top level is not an object yields an empty object here.
    return document.object();
}

// Maps a column name to the member's current value, so rows can name fields as text. The hash is
// built on each call, so it always holds the values after the latest init_data.
QVariant field(const user_data &user, const QString &name)
{
    const QHash<QString, QVariant> fields {
        { "id", user.id },
        { "ad_money", user.ad_money },
        { "child_count", user.child_count },
        { "last_day_ad", user.last_day_ad },
        { "vip_level", user.vip_level },
        { "d", user.d },
        { "transfer_enable", user.transfer_enable },
        { "u", user.u },
        { "class_expire", user.class_expire },
        { "device", user.device },
        { "gift_money", user.gift_money },
        { "email", user.email },
        { "money", user.money },
        { "phone", user.phone },
        { "user_name", user.user_name },
        { "sub_link.link", user.sub_link.link },
        { "sub_link.ssr", user.sub_link.ssr },
        { "sub_link.clashr", user.sub_link.clashr },
        { "sub_link.v2ray", user.sub_link.v2ray },
    };
    // QHash::value returns an invalid QVariant for an unknown name, which readingRules reports by
    // name.
    return fields.value(name);
}

} // namespace

// Each data-driven slot is paired with its _data function; QtTest runs the _data function first
// and then the slot once per row.
class tst_user_data : public QObject {
    Q_OBJECT
private slots:
    void readingRules_data();
    void readingRules();
    void laterReplyResetsAndReplacesCodes();
    void remainingTime_data();
    void remainingTime();
    void remainingTraffic_data();
    void remainingTraffic();
    void membershipLevels_data();
    void membershipLevels();
};

// One row per reading rule: the fixture, the field to read, and its value after init_data.
void tst_user_data::readingRules_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("numberIntegral") << QByteArray(R"({"vip_level":3})") << "vip_level" << QVariant(3);
    QTest::newRow("numberNegative") << QByteArray(R"({"id":-7})") << "id" << QVariant(-7);
    // A numeric string is rejected for a 32-bit field, unlike anyNumericString for the 64-bit
    // fields below.
    QTest::newRow("numberNumericString") << QByteArray(R"({"vip_level":"3"})") << "vip_level" << QVariant(0);
    QTest::newRow("numberFraction") << QByteArray(R"({"ad_money":2.5})") << "ad_money" << QVariant(0);
    // 1e12 is a whole number but exceeds int, so the field falls back to 0 instead of being
    // truncated.
    QTest::newRow("numberBeyond32Bits") << QByteArray(R"({"id":1e12})") << "id" << QVariant(0);
    QTest::newRow("numberBool") << QByteArray(R"({"child_count":true})") << "child_count" << QVariant(0);
    QTest::newRow("numberMissing") << QByteArray("{}") << "last_day_ad" << QVariant(0);
    QTest::newRow("stringString") << QByteArray(R"({"money":"12.50"})") << "money" << QVariant("12.50");
    // A number in a string field is not turned into text: money stays empty rather than becoming
    // "12.5".
    QTest::newRow("stringFromNumber") << QByteArray(R"({"money":12.5})") << "money" << QVariant("");
    QTest::newRow("stringNull") << QByteArray(R"({"email":null})") << "email" << QVariant("");
    QTest::newRow("stringUtf8") << QByteArray(R"({"user_name":"张三"})") << "user_name" << QVariant("张三");
    QTest::newRow("stringMissing") << QByteArray("{}") << "class_expire" << QVariant("");
    QTest::newRow("anyNumber") << QByteArray(R"({"u":1024})") << "u" << QVariant(qint64(1024));
    QTest::newRow("anyNumericString") << QByteArray(R"({"d":"2048"})") << "d" << QVariant(qint64(2048));
    // 107374182400 is 100 × 1073741824, beyond 32 bits, and the string form must still parse whole
    // into qint64.
    QTest::newRow("anyBeyond32Bits") << QByteArray(R"({"transfer_enable":"107374182400"})")
                                     << "transfer_enable" << QVariant(qint64(107374182400));
    QTest::newRow("anyLargeNumber") << QByteArray(R"({"transfer_enable":1099511627776})") << "transfer_enable"
                                    << QVariant(qint64(1099511627776));
    // Only digit-only strings count: trailing letters give 0, not the leading 12.
    QTest::newRow("anyText") << QByteArray(R"({"d":"12abc"})") << "d" << QVariant(qint64(0));
    // A leading minus in a string and a negative number are both rejected, so a traffic field is
    // never negative.
    QTest::newRow("anySignedString") << QByteArray(R"({"d":"-12"})") << "d" << QVariant(qint64(0));
    QTest::newRow("anyNegativeNumber") << QByteArray(R"({"u":-5})") << "u" << QVariant(qint64(0));
    // Twenty digits overflow qint64, whose maximum 9223372036854775807 has nineteen, so the result
    // is 0 rather than a wrapped value.
    QTest::newRow("anyBeyond64Bits") << QByteArray(R"({"u":"99999999999999999999"})") << "u"
                                     << QVariant(qint64(0));
    QTest::newRow("anyHugeNumber") << QByteArray(R"({"u":1e300})") << "u" << QVariant(qint64(0));
    QTest::newRow("anyArray") << QByteArray(R"({"d":[1]})") << "d" << QVariant(qint64(0));
    QTest::newRow("anyMissing") << QByteArray("{}") << "transfer_enable" << QVariant(qint64(0));
    // The JSON key is subLink while the member is sub_link; unlisted links stay empty.
    QTest::newRow("subLinkString") << QByteArray(R"({"subLink":{"ssr":"http://h/s","clashr":"http://h/c"}})")
                                   << "sub_link.clashr" << QVariant("http://h/c");
    QTest::newRow("subLinkWrongType")
        << QByteArray(R"({"subLink":{"v2ray":5}})") << "sub_link.v2ray" << QVariant("");
    // subLink must be an object; a plain string there leaves every link empty.
    QTest::newRow("subLinkNotObject")
        << QByteArray(R"({"subLink":"http://h/s"})") << "sub_link.ssr" << QVariant("");
}

// The isValid check catches a misspelt name column before QCOMPARE would meet an invalid variant.
void tst_user_data::readingRules()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, name);
    QFETCH(QVariant, expected);

    user_data user;
    // init_data returns true for every fixture here, including {} and ones whose values are all
    // rejected: a wrong type falls back to a default instead of failing the whole read.
    QVERIFY(user.init_data(object(json.constData())));
    const QVariant actual = field(user, name);
    QVERIFY2(actual.isValid(), qPrintable(name));
    QCOMPARE(actual, expected);
}

// A second init_data on the same object must reset fields absent from the new reply and replace
// the code list rather than append to it.
void tst_user_data::laterReplyResetsAndReplacesCodes()
{
    user_data user;
    // The subscription addresses hold the user's token and never reach the debug stream.
    QTest::ignoreMessage(QtDebugMsg, "sub_link::init_data(const QJsonObject &json_data): clashr,ssr");
    user.init_data(object(R"({"id":5,"vip_level":3,"money":"9.90","u":"10",
        "subLink":{"ssr":"http://h/s?token=SECRET","clashr":"http://h/c?token=SECRET"},
        "code":[{"id":1,"code":"AAA","user_id":5,"created_at":"2024-01-01 00:00:00","updated_at":"x"},
                {"id":2,"code":"BBB","user_id":"5"}]})"));
    QCOMPARE(user.codes.size(), 2);
    QCOMPARE(user.codes.at(0).code, QStringLiteral("AAA"));
    QCOMPARE(user.codes.at(0).user_id, 5);
    QCOMPARE(user.codes.at(0).created_at, QStringLiteral("2024-01-01 00:00:00"));
    QCOMPARE(user.codes.at(1).user_id, 0); // a string is not a number

    // The entries 7 and "x" are not objects and are skipped, leaving one code.
    user.init_data(object(R"({"vip_level":4,"code":[{"id":3,"code":"CCC"}, 7, "x"]})"));
    QCOMPARE(user.vip_level, 4);
    // id, money, u and sub_link came only from the first reply, so they go back to 0 or empty.
    QCOMPARE(user.id, 0);
    QCOMPARE(user.money, QString());
    QCOMPARE(user.u, qint64(0));
    QCOMPARE(user.sub_link.ssr, QString());
    QCOMPARE(user.codes.size(), 1);
    QCOMPARE(user.codes.at(0).code, QStringLiteral("CCC"));
}

// offsetMs places a well-formed expiry relative to now; a non-null text instead sets class_expire
// verbatim to test malformed values.
void tst_user_data::remainingTime_data()
{
    QTest::addColumn<qint64>("offsetMs");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("running");

    QTest::newRow("anHourAhead") << qint64(3600000) << QString() << true;
    QTest::newRow("anHourAgo") << qint64(-3600000) << QString() << false;
    // Empty, slash-separated and impossible dates cannot be parsed and must read as long expired,
    // not as running.
    QTest::newRow("empty") << qint64(0) << QString("") << false;
    QTest::newRow("otherFormat") << qint64(0) << QString("2999/01/01 00:00:00") << false;
    QTest::newRow("impossibleDate") << qint64(0) << QString("2999-02-30 00:00:00") << false;
}

void tst_user_data::remainingTime()
{
    QFETCH(qint64, offsetMs);
    QFETCH(QString, text);
    QFETCH(bool, running);

    user_data user;
    const QDateTime end = QDateTime::currentDateTime().addMSecs(offsetMs);
    // A null text selects the generated timestamp; the empty text is a separate row and is passed
    // through as it is.
    user.class_expire = text.isNull() ? end.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : text;
    const qint64 remaining = user.remaining_time_ms();
    QCOMPARE(remaining > 0, running);
    if (text.isNull()) {
        // The text has whole seconds, so up to a second is lost; allow a few more for a slow run.
        QVERIFY2(remaining <= offsetMs && remaining > offsetMs - 5000,
                 qPrintable(QString::number(remaining)));
    } else {
        // An unparseable expiry gives a value more than a day in the past, yet far above the
        // qint64 minimum, so a caller can add or subtract intervals without leaving the range.
        QVERIFY(remaining < -24LL * 3600 * 1000);
        QVERIFY(remaining > std::numeric_limits<qint64>::min() / 2); // safe for callers' arithmetic
    }
}

// Remaining traffic is transfer_enable minus u minus d, with numbers and digit strings mixed
// freely.
void tst_user_data::remainingTraffic_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("expected");

    // 1000 - 100 - 200 = 700.
    QTest::newRow("quotaLeft") << QByteArray(R"({"transfer_enable":1000,"u":100,"d":200})") << qint64(700);
    QTest::newRow("usedUpExactly") << QByteArray(R"({"transfer_enable":"300","u":100,"d":"200"})")
                                   << qint64(0);
    // 1073741824 - 1073741824 - 1 = -1: going over quota gives a negative result, not zero.
    QTest::newRow("overQuotaNegative")
        << QByteArray(R"({"transfer_enable":"1073741824","u":1073741824,"d":"1"})") << qint64(-1);
    QTest::newRow("beyond32Bits") << QByteArray(R"({"transfer_enable":"10737418240","u":"0","d":0})")
                                  << qint64(10737418240);
    // 0 - (2^63 - 1) - (2^63 - 1) would overflow qint64; the result stops at the minimum instead
    // of wrapping.
    QTest::newRow("extremeUseSaturates")
        << QByteArray(R"({"transfer_enable":0,"u":"9223372036854775807","d":"9223372036854775807"})")
        << std::numeric_limits<qint64>::min();
}

void tst_user_data::remainingTraffic()
{
    QFETCH(QByteArray, json);
    QFETCH(qint64, expected);
    user_data user;
    user.init_data(object(json.constData()));
    QCOMPARE(user.remaining_traffic(), expected);
}

// Levels 1 to 4 have rows. Anything else, including 0, negatives and INT_MIN, must find none, and
// a null name marks that case.
void tst_user_data::membershipLevels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("lineClass");
    QTest::addColumn<QString>("expiredText");
    QTest::addColumn<QString>("iconEnded");

    QTest::newRow("belowScale") << -1 << QString() << QString() << QString() << QString();
    QTest::newRow("zero") << 0 << QString() << QString() << QString() << QString();
    QTest::newRow("free") << 1 << "免费会员"
                          << "免费线路"
                          << "会员已到期"
                          << ":/resources/ic_home_vip_name_05.png";
    // Level 2 is the only row whose ended icon is _06; the others share _05.
    QTest::newRow("trial") << 2 << "免费试用"
                           << "试用普通线路"
                           << "免费已到期"
                           << ":/resources/ic_home_vip_name_06.png";
    QTest::newRow("normal") << 3 << "普通会员"
                            << "普通线路"
                            << "会员已到期"
                            << ":/resources/ic_home_vip_name_05.png";
    QTest::newRow("senior") << 4 << "高级会员"
                            << "高级线路"
                            << "会员已到期"
                            << ":/resources/ic_home_vip_name_05.png";
    QTest::newRow("aboveScale") << 5 << QString() << QString() << QString() << QString();
    QTest::newRow("intMin") << std::numeric_limits<int>::min() << QString() << QString() << QString()
                            << QString();
}

void tst_user_data::membershipLevels()
{
    QFETCH(int, level);
    QFETCH(QString, name);
    QFETCH(QString, lineClass);
    QFETCH(QString, expiredText);
    QFETCH(QString, iconEnded);

    // find returns a row of the table, or nullptr when the level has none.
    const membership_level *row = membership_levels::find(level);
    if (name.isNull()) {
        QCOMPARE(row, nullptr);
        return;
    }
    QVERIFY(row);
    QCOMPARE(row->name, name);
    QCOMPARE(row->line_class_name, lineClass);
    QCOMPARE(row->expired_text, expiredText);
    QCOMPARE(row->icon_ended, iconEnded);
    // The running icon is no column: it follows the level number, so level 3 gives
    // ic_home_vip_name_03.png.
    QCOMPARE(row->icon_running, QStringLiteral(":/resources/ic_home_vip_name_0%1.png").arg(level));
}

QTEST_GUILESS_MAIN(tst_user_data)
#include "tst_user_data.moc"
