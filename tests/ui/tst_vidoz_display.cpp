/*
 * Table-driven checks of vidoz_display's text functions. Each _data method fills columns of input
 * and expected output, and the matching method compares the function's result with QTEST. The rows
 * sit at the boundaries: a day, a minute, 100 GB, zero, negatives and the extremes of qint64.
 */
#include "ui/vidoz_display.h"

#include <QtTest>

// The acceleration page's figures at their boundaries: remaining time and its colour, remaining
// traffic, the connection clock and the line class label.
class tst_vidoz_display : public QObject {
    Q_OBJECT

private slots:
    void remaining_time_data();
    void remaining_time();
    void remaining_traffic_data();
    void remaining_traffic();
    void connection_clock_data();
    void connection_clock();
    void line_class_data();
    void line_class();
};

namespace {

// Whether the page shows the remaining time in blue (a day or more) or in red.
constexpr bool blue = true;
constexpr bool red = false;
// The text shown once less than a minute of time remains.
const QString used_up = QStringLiteral("加速时长已用完");

} // namespace

void tst_vidoz_display::remaining_time_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("a_day_or_more");
    QTest::addColumn<bool>("timer_runs");

    // 86400000 ms is exactly one day, the first value shown in blue.
    QTest::newRow("exactly_one_day") << Q_INT64_C(86400000) << QStringLiteral("剩余加速时长: 1天") << blue
                                     << true;
    // 86399999 ms is 23 h 59 min 59.999 s. Seconds are dropped, so it reads 23时59分 and is red.
    QTest::newRow("one_ms_short_of_a_day")
        << Q_INT64_C(86399999) << QStringLiteral("剩余加速时长: 23时59分") << red << true;
    // A zero hours part is left out: one day and 5 minutes reads 1天5分.
    QTest::newRow("day_and_minutes") << Q_INT64_C(86400000 + 5 * 60000)
                                     << QStringLiteral("剩余加速时长: 1天5分") << blue << true;
    QTest::newRow("hours_and_minutes")
        << Q_INT64_C(3 * 3600000 + 2 * 60000) << QStringLiteral("剩余加速时长: 3时2分") << red << true;
    // 480 days overflow a 32-bit int, so the first factor is 64-bit. The extra 999 ms do not show.
    QTest::newRow("long_membership") << Q_INT64_C(480) * 86400000 + 16 * 3600000 + 15 * 60000 + 999
                                     << QStringLiteral("剩余加速时长: 480天16时15分") << blue << true;
    QTest::newRow("one_minute") << Q_INT64_C(60000) << QStringLiteral("剩余加速时长: 1分") << red << true;
    // 59999 ms already reads as used up, but the timer keeps running until zero.
    QTest::newRow("under_a_minute_keeps_timer") << Q_INT64_C(59999) << used_up << red << true;
    QTest::newRow("zero_stops_timer") << Q_INT64_C(0) << used_up << red << false;
    QTest::newRow("past_stops_timer") << Q_INT64_C(-5000000) << used_up << red << false;
}

void tst_vidoz_display::remaining_time()
{
    QFETCH(qint64, ms);
    const vidoz_display::remaining_time shown = vidoz_display::remaining_time_text(ms);
    QTEST(shown.text, "text");
    QTEST(shown.a_day_or_more, "a_day_or_more");
    QTEST(shown.timer_runs, "timer_runs");
}

void tst_vidoz_display::remaining_traffic_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    const qint64 mb = 1048576;
    // Megabytes are bytes divided by 1048576. 208.5 MB keeps its one decimal.
    QTest::newRow("fraction_of_mb") << qint64(208.5 * mb) << QStringLiteral("剩余流量: 208.5MB");
    // 99.99 GB is 102389.76 MB, printed with six significant digits as 102390.
    QTest::newRow("just_below_100_gb") << qint64(99.99 * 1024 * mb) << QStringLiteral("剩余流量: 102390MB");
    // 100 × 1024 MB is 107374182400 bytes, the first value shown as unlimited. mb is qint64, so
    // the product does not overflow.
    QTest::newRow("exactly_100_gb") << 100 * 1024 * mb << QStringLiteral("无限流量");
    QTest::newRow("above_100_gb") << 5000 * 1024 * mb << QStringLiteral("无限流量");
    QTest::newRow("zero") << Q_INT64_C(0) << QStringLiteral("剩余流量: 0MB");
    QTest::newRow("overused") << -3 * mb << QStringLiteral("剩余流量: -3MB");
    // 1234567 × mb / 100 bytes is 12345.67 MB, rounded to six significant digits as 12345.7.
    QTest::newRow("six_significant_digits") << 1234567 * mb / 100 << QStringLiteral("剩余流量: 12345.7MB");
    // One byte is 1/1048576 MB, about 9.53674e-07, so small values switch to exponent form.
    QTest::newRow("tiny_goes_exponent") << Q_INT64_C(1) << QStringLiteral("剩余流量: 9.53674e-07MB");
    // -9223372036854775808 bytes divided by 1048576 is -8796093022208 MB, printed as -8.79609e+12.
    QTest::newRow("most_negative") << std::numeric_limits<qint64>::min()
                                   << QStringLiteral("剩余流量: -8.79609e+12MB");
}

void tst_vidoz_display::remaining_traffic()
{
    QFETCH(qint64, bytes);
    QTEST(vidoz_display::remaining_traffic_text(bytes), "text");
}

void tst_vidoz_display::connection_clock_data()
{
    QTest::addColumn<qint64>("elapsed_ms");
    QTest::addColumn<QString>("text");

    QTest::newRow("start") << Q_INT64_C(0) << QStringLiteral("00:00:00");
    // Partial seconds are dropped, so 999 ms still reads 00:00:00.
    QTest::newRow("below_a_second") << Q_INT64_C(999) << QStringLiteral("00:00:00");
    QTest::newRow("minutes_and_seconds") << Q_INT64_C(65000) << QStringLiteral("00:01:05");
    QTest::newRow("last_second_of_day") << Q_INT64_C(86399000) << QStringLiteral("23:59:59");
    // Hours are not wrapped at 24: 25 h 3 min 10 s reads 25:03:10.
    QTest::newRow("past_a_day_keeps_counting")
        << Q_INT64_C(25 * 3600000 + 3 * 60000 + 10000) << QStringLiteral("25:03:10");
    // A negative elapsed time, as after the clock is set back, reads as zero.
    QTest::newRow("clock_set_back") << Q_INT64_C(-5000) << QStringLiteral("00:00:00");
}

void tst_vidoz_display::connection_clock()
{
    QFETCH(qint64, elapsed_ms);
    QTEST(vidoz_display::connection_clock_text(elapsed_ms), "text");
}

void tst_vidoz_display::line_class_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("may_connect");

    QTest::newRow("senior_running") << 4 << true << QStringLiteral("高级线路") << true;
    // Level 2 while not running reads as an ended free trial, but the level is still one that may
    // connect.
    QTest::newRow("trial_ended") << 2 << false << QStringLiteral("免费已到期") << true;
    QTest::newRow("free_running") << 1 << true << QStringLiteral("免费线路") << true;
    // Level 0 gets the free label while running, yet is_known_level rejects it.
    QTest::newRow("level_zero_reads_as_free") << 0 << true << QStringLiteral("免费线路") << false;
    QTest::newRow("level_zero_ended") << 0 << false << QStringLiteral("会员已到期") << false;
    // Level 5 falls back to the free label and is rejected like level 0.
    QTest::newRow("level_above_table") << 5 << true << QStringLiteral("免费线路") << false;
    QTest::newRow("negative_level") << -1 << false << QStringLiteral("会员已到期") << false;
}

void tst_vidoz_display::line_class()
{
    QFETCH(int, level);
    QFETCH(bool, running);
    QTEST(vidoz_display::line_class_text(level, running), "text");
    QTEST(vidoz_display::is_known_level(level), "may_connect");
}

QTEST_GUILESS_MAIN(tst_vidoz_display)
#include "tst_vidoz_display.moc"
