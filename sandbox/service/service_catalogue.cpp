/*
 * Holds the sandbox's fixed catalogue of lines, plans, coupons and payment channels. Each is a
 * function-local static table built on first call and kept for the life of the program. The find_
 * functions search these tables linearly and return a pointer into them, or nullptr when nothing
 * matches. coupon_saving_cents works out a coupon's saving in cents for a given price, and
 * cents_text turns cents into the two-decimal text sent to clients.
 */
#include "sandbox/service/service_catalogue.h"

#include <cmath>

namespace service_catalogue {

// Ten lines with ids from 101 to 601, each given positionally in the order of the struct's fields.
const QVector<line> &lines()
{
    static const QVector<line> all = {
        { 101, QStringLiteral("香港 高速01"), QStringLiteral("推荐"), QStringLiteral("#FF6A00"), 1, 45, 120,
          20101, QStringLiteral("auth_aes128_md5"), QStringLiteral("aes-256-cfb"),
          QStringLiteral("tls1.2_ticket_auth") },
        { 102, QStringLiteral("香港 高速02"), QStringLiteral("稳定"), QStringLiteral("#2BB24C"), 3, 52, 36,
          20102, QStringLiteral("auth_aes128_md5"), QStringLiteral("aes-256-cfb"),
          QStringLiteral("tls1.2_ticket_auth") },
        { 201, QStringLiteral("日本 东京01"), QStringLiteral("低延迟"), QStringLiteral("#6CA4FF"), 2, 78, 54,
          20201, QStringLiteral("auth_chain_a"), QStringLiteral("none"), QStringLiteral("http_simple") },
        { 202, QStringLiteral("日本 大阪02"), QStringLiteral("游戏"), QStringLiteral("#9B59B6"), 4, 85, 12,
          20202, QStringLiteral("auth_chain_a"), QStringLiteral("none"), QStringLiteral("http_simple") },
        { 301, QStringLiteral("新加坡 01"), QStringLiteral("稳定"), QStringLiteral("#2BB24C"), 3, 120, 48,
          20301, QStringLiteral("origin"), QStringLiteral("aes-128-ctr"), QStringLiteral("plain") },
        { 302, QStringLiteral("新加坡 02"), QStringLiteral("试用"), QStringLiteral("#999999"), 2, 135, 80,
          20302, QStringLiteral("origin"), QStringLiteral("aes-128-ctr"), QStringLiteral("plain") },
        { 401, QStringLiteral("台湾 台北01"), QStringLiteral("流媒体"), QStringLiteral("#E74C3C"), 4, 66, 20,
          20401, QStringLiteral("auth_aes128_sha1"), QStringLiteral("chacha20-ietf"),
          QStringLiteral("tls1.2_ticket_auth") },
        { 501, QStringLiteral("美国 洛杉矶01"), QStringLiteral("免费"), QStringLiteral("#2BB24C"), 1, 180,
          230, 20501, QStringLiteral("origin"), QStringLiteral("aes-256-cfb"), QStringLiteral("plain") },
        { 502, QStringLiteral("美国 纽约02"), QStringLiteral("高速"), QStringLiteral("#FF6A00"), 4, 240, 15,
          20502, QStringLiteral("auth_aes128_md5"), QStringLiteral("aes-256-cfb"),
          QStringLiteral("http_post") },
        { 601, QStringLiteral("德国 法兰克福01"), QStringLiteral("欧洲"), QStringLiteral("#6CA4FF"), 3, 260,
          9, 20601, QStringLiteral("auth_aes128_md5"), QStringLiteral("aes-256-cfb"),
          QStringLiteral("tls1.2_ticket_auth") },
    };
    return all;
}

const QVector<plan> &plans()
{
    // Five plans with ids 1 to 5; these ids are the shop values /app/buy accepts.
    static const QVector<plan> all = {
        { 1, QStringLiteral("普通会员 月付"), 1500, 3000, 1, 0, 3, 30, 100, 0, 999, 1, 1,
          QStringLiteral("热销"), QStringLiteral("普通线路 30天 100GB"),
          QStringLiteral("香港 日本 新加坡 德国") },
        { 2, QStringLiteral("普通会员 季付"), 4000, 9000, 1, 0, 3, 90, 300, 0, 999, 2, 1, QString(),
          QStringLiteral("普通线路 90天 300GB"), QStringLiteral("香港 日本 新加坡 德国") },
        { 3, QStringLiteral("高级会员 月付"), 3000, 6000, 1, 1, 4, 30, 200, 0, 999, 3, 1,
          QStringLiteral("推荐"), QStringLiteral("全部线路 30天 200GB"),
          QStringLiteral("含台湾 美国高速线路") },
        { 4, QStringLiteral("高级会员 年付"), 29800, 72000, 1, 1, 4, 365, 1000, 0, 99, 4, 1,
          QStringLiteral("超值"), QStringLiteral("全部线路 365天 1000GB"),
          QStringLiteral("含台湾 美国高速线路") },
        { 5, QStringLiteral("流量包 50GB"), 1000, 1500, 2, 0, 0, 0, 50, 0, 999, 5, 0, QString(),
          QStringLiteral("当期有效 50GB"), QString() },
    };
    return all;
}

const QVector<coupon> &coupons()
{
    // Coupon 14 is marked expired, so /app/discountList lists it but /app/buy refuses it.
    static const QVector<coupon> all = {
        { 11, QStringLiteral("满30减5"), QStringLiteral("单笔满30元立减5元"), 1, 30, QStringLiteral("5"),
          false, QStringLiteral("2099-12-31 23:59:59"), 1 },
        { 12, QStringLiteral("八折券"), QStringLiteral("全场8折"), 2, 0, QStringLiteral("0.8"), false,
          QStringLiteral("2099-12-31 23:59:59"), 2 },
        { 13, QStringLiteral("立减50"), QStringLiteral("最多抵扣50元"), 3, 0, QStringLiteral("50"), false,
          QStringLiteral("2099-12-31 23:59:59"), 3 },
        { 14, QStringLiteral("新人券 满10减3"), QStringLiteral("已过期"), 1, 10, QStringLiteral("3"), true,
          QStringLiteral("2020-01-01 00:00:00"), 4 },
    };
    return all;
}

const QVector<channel> &channels()
{
    // find_channel matches these pay_server names, alipay and wxpay, case-sensitively.
    static const QVector<channel> all = {
        { 1, QStringLiteral("支付宝"), QStringLiteral("alipay"), 1, 1 },
        { 2, QStringLiteral("微信支付"), QStringLiteral("wxpay"), 2, 2 },
    };
    return all;
}

// The first matching id wins; within each table the ids are distinct.
const plan *find_plan(int id)
{
    for (const plan &p : plans())
        if (p.id == id)
            return &p;
    return nullptr;
}

const coupon *find_coupon(int id)
{
    for (const coupon &c : coupons())
        if (c.id == id)
            return &c;
    return nullptr;
}

const channel *find_channel(const QString &pay_server)
{
    for (const channel &c : channels())
        if (c.pay_server == pay_server)
            return &c;
    return nullptr;
}

int coupon_saving_cents(const coupon &c, int price_cents)
{
    // A return of -1 means the coupon cannot apply: it is expired, below its minimum, or of an
    // unknown type. buy refuses the order on any negative value.
    if (c.expired)
        return -1;
    const double value = c.discount.toDouble();
    // Rounds half up to whole cents: discount "5" gives 500 and "0.8" gives 80.
    const int value_cents = static_cast<int>(std::floor(value * 100 + 0.5));
    switch (c.type) {
    case 1:
        // Type 1 is a fixed amount with a minimum given in whole units. Coupon 11 (min 30, value
        // 500) on a 3000-cent plan saves 500, since 3000 is not below 30 × 100; on a 1500-cent
        // plan it returns -1. The saving never exceeds the price.
        return price_cents < c.min_money * 100 ? -1 : qMin(value_cents, price_cents);
    case 2:
        // Type 2 takes a fraction: "0.8" on 3000 cents saves (1 - 0.8) × 3000 = 600, rounded half
        // up.
        return static_cast<int>(std::floor((1.0 - value) * price_cents + 0.5));
    case 3:
        // Type 3 is a fixed amount with no minimum, capped at the price: "50" on 1500 cents saves
        // 1500.
        return qMin(value_cents, price_cents);
    default:
        return -1;
    }
}

QString cents_text(qint64 cents)
{
    // Sign and magnitude are split so the remainder stays positive: 2500 gives "25.00", 5 gives
    // "0.05" and -105 gives "-1.05".
    const QString sign = cents < 0 ? QStringLiteral("-") : QString();
    const qint64 a = cents < 0 ? -cents : cents;
    return sign + QString::number(a / 100) + QLatin1Char('.')
        + QStringLiteral("%1").arg(a % 100, 2, 10, QLatin1Char('0'));
}

} // namespace service_catalogue
