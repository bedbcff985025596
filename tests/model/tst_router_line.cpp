#include "model/app_data.h"
#include "model/router_line.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Standard alphabet with "=" padding, used for the query values the parser reads in that alphabet.
QByteArray b64(const QByteArray &text)
{
    return text.toBase64();
}

// URL-safe alphabet without padding, used for the password and for remarks.
QByteArray b64url(const QByteArray &text)
{
    return text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray link(const QByteArray &body)
{
    return "ssr://" + b64url(body);
}

// A line body with the parameters the default-line choice reads.
QByteArray line(int nodeId, int nodeClass, int rtts, int persons)
{
    QByteArray body = "s" + QByteArray::number(nodeId) + ".example:443:origin:aes-256-cfb:plain:"
        + b64url("pw") + "/?remarks=" + b64url("Line " + QByteArray::number(nodeId))
        + "&node_id=" + b64(QByteArray::number(nodeId)) + "&node_class=" + b64(QByteArray::number(nodeClass))
        + "&line_person_num=" + b64(QByteArray::number(persons));
    // A negative rtts leaves the parameter out, which the level-2 default-line case uses for a
    // line with no rtts.
    if (rtts >= 0)
        body += "&rtts=" + b64(QByteArray::number(rtts));
    return link(body);
}

QByteArray subscription(const QList<QByteArray> &links)
{
    // The first two newline-separated pieces are the header. Each link gets its own trailing line
    // feed.
    QByteArray text = "MAX=99\nREMARKS=Tervan\n";
    for (const QByteArray &one : links)
        text += one + '\n';
    return text;
}

// Maps a name to an ssr_profile member so each data row lists only the fields it checks. An
// unknown name yields an invalid QVariant, which linkBody reports.
QVariant field(const ssr_profile &p, const QString &name)
{
    const QHash<QString, QVariant> fields {
        { "server", p.server },
        { "port", p.port },
        { "protocol", p.protocol },
        { "method", p.method },
        { "obfs", p.obfs },
        { "password", p.password },
        { "obfsparam", p.obfsparam },
        { "protoparam", p.protoparam },
        { "remarks", p.remarks },
        { "group", p.group },
        { "node_id", p.node_id },
        { "rtts", p.rtts },
        { "node_class", p.node_class },
        { "line_person_num", p.line_person_num },
        { "node_remark", p.node_remark },
        { "node_remark_color", p.node_remark_color },
        { "line_name", p.line_name },
        { "country", p.country },
    };
    return fields.value(name);
}

} // namespace

class tst_router_line : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void linkBody_data();
    void linkBody();
    void linkBodySplitsLikeGreedyPattern();
    void hostileBodiesDoNotStall();
    void subscriptionText_data();
    void subscriptionText();
    void defaultLine_data();
    void defaultLine();
    void lookupsAndClasses();
    void setCurLineIdAlwaysEmits();
    void heldLinesOutliveReplacement();

private:
    // The environment whose validity initTestCase checks before any test runs.
    test_env home;
};

void tst_router_line::initTestCase()
{
    // The default-line choice reads the user's level from the process-wide records.
    QVERIFY(home.is_valid());
}

void tst_router_line::linkBody_data()
{
    QTest::addColumn<QByteArray>("body");
    // Expected values are compared as strings, so ints such as node_id and texts share one map.
    QTest::addColumn<QVariantMap>("expected");

    // Uses every parameter. The remarks split at " - " into line_name "香港 高速GB001", and country is
    // the text before the first space of that name.
    const QByteArray full = "hk.example.com:8443:auth_aes128_md5:aes-256-cfb:tls1.2_ticket_auth:"
        + b64url("secret") + "/?obfsparam=" + b64("cdn.example") + "&protoparam=" + b64("32:abc")
        + "&remarks=" + b64url("香港 高速GB001 - note") + "&group=" + b64("Tervan") + "&node_id=" + b64("12")
        + "&rtts=" + b64("80") + "&node_class=" + b64("3") + "&line_person_num=" + b64("25")
        + "&node_remark=" + b64("推荐") + "&node_remark_color=" + b64("#FF0000");
    QTest::newRow("everyField") << full
                                << QVariantMap { { "server", "hk.example.com" },
                                                 { "port", "8443" },
                                                 { "protocol", "auth_aes128_md5" },
                                                 { "method", "aes-256-cfb" },
                                                 { "obfs", "tls1.2_ticket_auth" },
                                                 { "password", "secret" },
                                                 { "obfsparam", "cdn.example" },
                                                 { "protoparam", "32:abc" },
                                                 { "remarks", "香港 高速GB001 - note" },
                                                 { "group", "Tervan" },
                                                 { "node_id", 12 },
                                                 { "rtts", 80 },
                                                 { "node_class", 3 },
                                                 { "line_person_num", 25 },
                                                 { "node_remark", "推荐" },
                                                 { "node_remark_color", "#FF0000" },
                                                 { "line_name", "香港 高速GB001" },
                                                 { "country", "香港" } };
    QTest::newRow("fastauthStoredAsAuth")
        << "h:1:p:m:tls1.2_ticket_fastauth:" + b64("x") << QVariantMap { { "obfs", "tls1.2_ticket_auth" } };
    QTest::newRow("otherObfsKept") << "h:1:p:m:http_simple:" + b64("x")
                                   << QVariantMap { { "obfs", "http_simple" } };
    // With no remarks parameter, remarks falls back to the server, while line_name and country
    // stay empty.
    QTest::newRow("noRemarksTakesServer")
        << "jp.example:443:p:m:plain:" + b64("x") + "/?node_id=" + b64("4")
        << QVariantMap {
               { "remarks", "jp.example" }, { "line_name", "" }, { "country", "" }, { "node_id", 4 }
           };
    // An empty node_id reads 0, but a missing one reads -1 (next row), so -1 marks an absent id.
    QTest::newRow("emptyNodeIdIsZero") << "h:1:p:m:plain:" + b64("x") + "/?node_id=&rtts=" + b64("9")
                                       << QVariantMap { { "node_id", 0 }, { "rtts", 9 } };
    QTest::newRow("missingNodeIdIsMinusOne")
        << "h:1:p:m:plain:" + b64("x") << QVariantMap { { "node_id", -1 } };
    QTest::newRow("nodeIdNotANumber")
        << "h:1:p:m:plain:" + b64("x") + "/?node_id=" + b64("abc") << QVariantMap { { "node_id", 0 } };
    // Standard base64 fields skip "-" and "_"; "++++" in the URL-safe alphabet is "----".
    QTest::newRow("passwordInUrlAlphabetLosesChars") << "h:1:p:m:plain:"
            + b64url(QByteArray("\xfb\xef\xbe"
                                "key")) << QVariantMap { { "password", "key" } };
    // Remarks are read in the URL-safe alphabet, so this standard encoding loses characters: the
    // trailing "?" disappears from the expected text.
    QTest::newRow("remarksInStandardAlphabetLosesChars")
        << "h:1:p:m:plain:" + b64("x") + "/?remarks=" + b64("日本 东京 - x?")
        << QVariantMap { { "remarks", "日本 东京 - x" },
                         { "line_name", "日本 东京" },
                         { "country", "日本" } };
    // The group value has its "=" removed and still decodes. The password keeps its padding.
    QTest::newRow("paddingOptional") << "h:1:p:m:plain:" + b64("ab") + "/?group=" + b64("ab").replace("=", "")
                                     << QVariantMap { { "password", "ab" }, { "group", "ab" } };
    QTest::newRow("valueEndsAtAmpersand")
        << "h:1:p:m:plain:" + b64("x") + "/?group=" + b64("g1") + "&x=1" << QVariantMap { { "group", "g1" } };
    QTest::newRow("remarksWithoutDash")
        << "h:1:p:m:plain:" + b64("x") + "/?remarks=" + b64url("Singapore")
        << QVariantMap { { "line_name", "Singapore" }, { "country", "Singapore" } };
    // Even a body that fits nothing yields a profile, with empty fields and node_id -1.
    QTest::newRow("noMatchNoParams") << QByteArray("garbage")
                                     << QVariantMap { { "server", "" },
                                                      { "remarks", "" },
                                                      { "node_id", -1 },
                                                      { "password", "" } };
    // A parameter is "?NAME=" or "&NAME=" anywhere in the body; the first one counts, and a longer
    // name that starts like another (node_remark_color, xgroup) is a different parameter.
    QTest::newRow("firstOccurrenceWins") << "h:1:p:m:plain:" + b64("x") + "/?group=" + b64("one")
            + "&group=" + b64("two") << QVariantMap { { "group", "one" } };
    QTest::newRow("longerNameIsAnotherParam")
        << "h:1:p:m:plain:" + b64("x") + "/?node_remark_color=" + b64("#111111") + "&xgroup=" + b64("no")
            + "&node_remarks=" + b64("no")
        << QVariantMap { { "node_remark", "" }, { "node_remark_color", "#111111" }, { "group", "" } };
    // "/group=" has no "?" or "&" before the name, so it is ignored. In "?&rtts=" the "&" makes
    // rtts count.
    QTest::newRow("nameWithoutSeparatorIgnored") << "h:1:p:m:plain:" + b64("x") + "/group=" + b64("no")
            + "?&rtts=" + b64("7") << QVariantMap { { "group", "" }, { "rtts", 7 } };
    // The group value ends at "!" because it is outside the alphabet. Later parameters are still
    // found.
    QTest::newRow("valueStopsOutsideItsAlphabet")
        << "h:1:p:m:plain:" + b64("x") + "/?group=" + b64("ab") + "!" + b64("cd") + "&rtts=" + b64("5")
        << QVariantMap { { "group", "ab" }, { "rtts", 5 } };
    // Parameters are read even when the six-field part does not match.
    QTest::newRow("paramsWithoutBody")
        << "nothing/?node_id=" + b64("7") + "&node_class=" + b64("2")
        << QVariantMap { { "server", "" }, { "node_id", 7 }, { "node_class", 2 } };
}

void tst_router_line::linkBody()
{
    QFETCH(QByteArray, body);
    QFETCH(QVariantMap, expected);

    // Every row, garbage included, expects a non-null profile.
    const std::shared_ptr<ssr_profile> profile = router_line::parse_link_body(QString::fromUtf8(body));
    QVERIFY(profile);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const QVariant actual = field(*profile, it.key());
        QVERIFY2(actual.isValid(), qPrintable(it.key()));
        // Compares as strings, so 12 and "12" match.
        if (actual.toString() != it.value().toString())
            QFAIL(qPrintable(QStringLiteral("%1: got \"%2\", expected \"%3\"")
                                 .arg(it.key(), actual.toString(), it.value().toString())));
    }
}

void tst_router_line::linkBodySplitsLikeGreedyPattern()
{
    // The reference: the six fields as this pattern's first match gives them.
    const QRegularExpression pattern(QStringLiteral("^(.+):(\\d+):(.*):(.*):(.*):([^/]+)"));
    QVERIFY(pattern.isValid());
    // Mostly colons and slashes, plus a digit run, a newline and a non-ASCII character, so random
    // bodies land on every split boundary. Because the pattern's leading groups are greedy, the
    // server field takes as much as the rest still allows.
    const QString alphabet = QStringLiteral(":::://12a\n香");
    // A fixed seed makes any failing body reproducible.
    QRandomGenerator random(20261212);
    int matched = 0;
    for (int round = 0; round < 40000; ++round) {
        QString body;
        // Body lengths range from 0 to 25.
        const int length = random.bounded(26);
        for (int i = 0; i < length; ++i)
            body += alphabet.at(random.bounded(alphabet.size()));

        const QRegularExpressionMatch match = pattern.match(body);
        QVector<QString> expected(6);
        // Without a match the six expected fields stay empty, and the profile is dereferenced
        // unchecked, so the parser must still return one.
        if (match.hasMatch()) {
            ++matched;
            for (int group = 1; group <= 5; ++group)
                expected[group - 1] = match.captured(group);
            // The password is expected exactly as QByteArray::fromBase64 decodes the sixth group
            // in its default mode.
            expected[5] = QString::fromUtf8(QByteArray::fromBase64(match.captured(6).toLatin1()));
        }
        const auto profile = router_line::parse_link_body(body);
        const QVector<QString> actual { profile->server, profile->port, profile->protocol,
                                        profile->method, profile->obfs, profile->password };
        if (actual != expected)
            QFAIL(qPrintable(QStringLiteral("body %1: got [%2], expected [%3]")
                                 .arg(QString::fromLatin1(body.toUtf8().toPercentEncoding()),
                                      actual.toList().join(QLatin1Char('|')),
                                      expected.toList().join(QLatin1Char('|')))));
    }
    QVERIFY2(matched > 1000, qPrintable(QString::number(matched))); // the inputs reach both outcomes
}

void tst_router_line::hostileBodiesDoNotStall()
{
    // Colons each followed by "/" give a backtracking matcher cubic work per link; a server sending
    // such links must not freeze the window.
    QByteArray body = "a:1";
    for (int i = 0; i < 400; ++i)
        body += ":/";
    QList<QByteArray> links;
    // A thousand such links, each with its own node_id, all in one subscription.
    for (int i = 0; i < 1000; ++i)
        links << link(body + "?node_id=" + b64(QByteArray::number(i)));
    // Set because the reply runs the default-line choice after parsing.
    app_data::instance().user.vip_level = 4;
    router_line lines;
    QElapsedTimer timer;
    timer.start();
    lines.ssr_link_webapi_reply(subscription(links));
    const qint64 elapsed = timer.elapsed();
    // None of them names a server, so none becomes a line.
    QVERIFY(lines.lines.isEmpty());
    // Generous: a linear parse needs milliseconds, a backtracking one about a minute.
    QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
}

void tst_router_line::subscriptionText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<int>>("ids");

    const QByteArray a = line(1, 1, 10, 5);
    const QByteArray b = line(2, 1, 10, 6);
    // The previous state, kept when a text is refused.
    const QList<int> unchanged { 100 };

    QTest::newRow("empty") << QByteArray() << unchanged;
    // Split on line feeds this gives only two pieces, "MAX=1" and the link, so it is refused.
    QTest::newRow("twoPieces") << QByteArray("MAX=1\n") + a << unchanged;
    // Three pieces are enough: the two header pieces are skipped and the link is read.
    QTest::newRow("threePiecesOneLine") << "MAX=1\nREMARKS\n" + a << QList<int> { 1 };
    QTest::newRow("trailingLineFeed") << subscription({ a, b }) << QList<int> { 1, 2 };
    // The carriage returns are stripped before the links are parsed.
    QTest::newRow("carriageReturns") << "MAX=1\r\nREMARKS\r\n" + a + "\r\n" + b + "\r\n"
                                     << QList<int> { 1, 2 };
    QTest::newRow("emptyPieceSkipped") << "x\ny\n" + a + "\n\n" + b << QList<int> { 1, 2 };
    // The scheme is not checked: the first six characters are dropped whatever they are.
    QTest::newRow("schemeNotChecked") << "x\ny\nxxxxxx" + a.mid(6) << QList<int> { 1 };
    QTest::newRow("paddedLink") << "x\ny\n" + a + "==" << QList<int> { 1 };
    // Text outside ASCII around a link is read as before: skipped outside the base64 alphabet.
    QTest::newRow("nonAsciiAroundLink") << "x\ny\n" + a + "\xc3\xa9" << QList<int> { 1 };
    QTest::newRow("nonAsciiOnlyLineSkipped") << "x\ny\n\xe3\x80\x80\n" + b << QList<int> { 2 };
    QTest::newRow("garbageLineSkipped") << "x\ny\nssr://!!!!\n" + b << QList<int> { 2 };
    QTest::newRow("lineWithoutIdSkipped")
        << "x\ny\n" + link("s.example:443:origin:aes-256-cfb:plain:" + b64url("pw")) + "\n" + a
        << QList<int> { 1 };
    // Port 70000 does not fit in 16 bits, so that link is dropped while the valid one is kept.
    QTest::newRow("portOutOfRangeSkipped") << "x\ny\n"
            + link("s.example:70000:origin:aes-256-cfb:plain:" + b64url("pw") + "/?node_id=" + b64("5"))
            + "\n" + a << QList<int> { 1 };
    // A text where every link fails keeps the old list rather than emptying it.
    QTest::newRow("onlyJunkKeepsPrevious")
        << QByteArray("x\ny\nssr://!!!!\nssr://QUFB\nnot a link\n") << unchanged;
    QTest::newRow("onlyBlankLinesKeepsPrevious") << QByteArray("x\ny\n\n \n\r\n\n") << unchanged;
}

void tst_router_line::subscriptionText()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<int>, ids);

    app_data::instance().user.vip_level = 4;
    router_line lines;
    lines.ssr_link_webapi_reply("a\nb\n" + line(100, 1, 10, 1));
    QCOMPARE(lines.lines.size(), 1);

    lines.ssr_link_webapi_reply(text);
    QList<int> actual;
    for (const auto &one : qAsConst(lines.lines))
        actual.append(one->node_id);
    QCOMPARE(actual, ids);
    if (ids.size() > 1 && ids.at(0) == 1) {
        QCOMPARE(lines.lines.at(0)->remarks, QStringLiteral("Line 1"));
        QCOMPARE(lines.lines.at(1)->password, QStringLiteral("pw"));
    }
}

void tst_router_line::defaultLine_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("emissions");

    // id, class, rtts (-1: none), people
    const QByteArray mixed = subscription({ line(1, 1, 50, 30), line(2, 2, 300, 1), line(3, 3, 100, 10),
                                            line(4, 4, 100, 5), line(5, 2, -1, 20) });
    QTest::newRow("level1") << 1 << mixed << 1 << 1;
    QTest::newRow("level2PrefersFastNoRttsCounts") << 2 << mixed << 5 << 1;
    QTest::newRow("level3") << 3 << mixed << 3 << 1;
    QTest::newRow("level4") << 4 << mixed << 4 << 1;
    // The previous current line (999) is not in the new list: no id may point at nothing.
    QTest::newRow("level0CurrentLeftListGivesNone") << 0 << mixed << -1 << 1;
    // No line fits level 1 and 999 is not listed, so the current id is cleared to -1 with one
    // signal.
    QTest::newRow("level1OnlySeniorLinesCurrentLeftGivesNone")
        << 1 << subscription({ line(7, 3, 10, 1), line(8, 4, 10, 1) }) << -1 << 1;
    // No line fits level 1, but 999 is still listed, so it is kept and no signal is sent.
    QTest::newRow("level1OnlySeniorLinesCurrentStillListedKept")
        << 1 << subscription({ line(7, 3, 10, 1), line(999, 4, 10, 1) }) << 999 << 0;
    QTest::newRow("noFastLineFallsBackToAll")
        << 2 << subscription({ line(2, 2, 300, 9), line(6, 1, 500, 3), line(9, 3, 10, 0) }) << 6 << 1;
    // All three tie on people, so the first in the subscription wins.
    QTest::newRow("tieKeepsSubscriptionOrder")
        << 4 << subscription({ line(11, 1, 10, 4), line(12, 2, 10, 4), line(13, 3, 10, 4) }) << 11 << 1;
}

void tst_router_line::defaultLine()
{
    QFETCH(int, level);
    QFETCH(QByteArray, text);
    QFETCH(int, expected);
    QFETCH(int, emissions);

    app_data::instance().user.vip_level = level;
    router_line lines;
    // Set before the spy is attached, so the spy counts only the reply's emissions.
    lines.set_cur_line_id(999);
    QSignalSpy updated(&lines, &router_line::cur_line_updated);
    lines.ssr_link_webapi_reply(text);
    QCOMPARE(lines.cur_line_id(), expected);
    QCOMPARE(updated.count(), emissions);
    if (expected != -1)
        QCOMPARE(lines.cur_line()->node_id, expected);
    else
        QVERIFY(!lines.cur_line());
}

void tst_router_line::lookupsAndClasses()
{
    app_data::instance().user.vip_level = 4;
    router_line lines;
    // Ids and classes: (1,1), (2,4), (3,3), (4,5), (3,2). The last line reuses id 3.
    lines.ssr_link_webapi_reply(subscription(
        { line(1, 1, 10, 3), line(2, 4, 10, 3), line(3, 3, 10, 3), line(4, 5, 10, 3), line(3, 2, 10, 3) }));

    QCOMPARE(lines.find_line(3), lines.lines.at(2)); // the first of equal ids
    QCOMPARE(lines.find_line(42), nullptr);
    // An unknown id is still stored. cur_line() then returns null.
    lines.set_cur_line_id(42);
    QCOMPARE(lines.cur_line(), nullptr);

    const auto ids = [](const router_line::line_list &list) {
        QList<int> out;
        for (const auto &one : list)
            out.append(one->node_id * 10 + one->node_class);
        return out;
    };
    router_line::line_list out { lines.lines.at(0) };
    // Appends lines of class 2 or lower in list order: (1,1) and (3,2).
    lines.lines_up_to_class(2, out);
    QCOMPARE(ids(out), (QList<int> { 11, 11, 32 })); // appended to what the list held
    out.clear();
    // Classes up to 3, in list order.
    lines.normal_lines(out);
    QCOMPARE(ids(out), (QList<int> { 11, 33, 32 }));
    out.clear();
    // Classes 4 and above.
    lines.senior_lines(out);
    QCOMPARE(ids(out), (QList<int> { 24, 45 }));
    // The list holds the same shared pointer as the router, not a copy.
    QCOMPARE(out.at(0), lines.lines.at(1));
}

void tst_router_line::setCurLineIdAlwaysEmits()
{
    router_line lines;
    QCOMPARE(lines.cur_line_id(), -1);
    QSignalSpy updated(&lines, &router_line::cur_line_updated);
    // Setting the same id twice still emits twice.
    lines.set_cur_line_id(5);
    lines.set_cur_line_id(5);
    QCOMPARE(updated.count(), 2);
    QCOMPARE(lines.cur_line_id(), 5);
}

void tst_router_line::heldLinesOutliveReplacement()
{
    app_data::instance().user.vip_level = 4;
    router_line lines;
    lines.ssr_link_webapi_reply(subscription({ line(1, 1, 10, 3) }));
    // The shared_ptr keeps the old profile alive after the reply replaces the list.
    const std::shared_ptr<ssr_profile> held = lines.cur_line();
    QVERIFY(held);
    lines.ssr_link_webapi_reply(subscription({ line(2, 1, 10, 3) }));
    QCOMPARE(lines.cur_line_id(), 2);
    QCOMPARE(held->node_id, 1);
    QCOMPARE(held->remarks, QStringLiteral("Line 1"));
}

QTEST_GUILESS_MAIN(tst_router_line)
#include "tst_router_line.moc"
