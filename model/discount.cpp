/*
 * Reads the coupon list from a JSON array and prices coupons against plans. Prices and minimums
 * are compared in whole cents through cents(), and price text is read by leading_number() in the C
 * locale. saving() builds on usable_for(), and best_for() builds on saving(). An expired or
 * unusable coupon therefore gives -1 and can never beat the zero that best_for() starts from.
 */
#include "model/discount.h"

#include "base/json_reading.h"

#include <QDebug>
#include <QJsonValue>

#include <cmath>

namespace {

// Far beyond any price; keeps the double-to-integer conversion defined for absurd input.
constexpr double max_cents = 1e15;

// Only the exact value 1 counts as expired; 0 or any other is_expire leaves the coupon live.
bool is_expired(const discount_item &coupon)
{
    return coupon.is_expire == 1;
}

// A non-string discount reads as 0, and so does a finite value beyond 3.0e38, which keeps the
// float cast in range.
float read_discount(const QJsonValue &value)
{
    if (!value.isString())
        return 0;
    const double number = discount::leading_number(value.toString());
    if (!std::isfinite(number) || std::fabs(number) > 3.0e38)
        return 0;
    return static_cast<float>(number);
}

} // namespace

discount::discount(QObject *parent)
    : QObject(parent)
{
}

double discount::leading_number(const QString &text)
{
    // atof reads the decimal point of the process locale, which Qt takes from the environment on
    // Unix: under a decimal comma "15.25" would read as 15. Scan the number here and convert it in
    // the C locale instead.
    const auto at = [&text](int i) { return i < text.size() ? text.at(i).unicode() : 0; };
    const auto is_digit = [&at](int i) { return at(i) >= '0' && at(i) <= '9'; };
    const auto is_sign = [&at](int i) { return at(i) == '+' || at(i) == '-'; };

    int i = 0;
    // Skips leading blanks: space and the controls tab through carriage return.
    while (at(i) == ' ' || (at(i) >= '\t' && at(i) <= '\r'))
        ++i;
    const int start = i;
    if (is_sign(i))
        ++i;
    // digits counts both sides of the point, so ".5" and "5." are numbers, while a lone "." or
    // sign gives 0.
    int digits = 0;
    for (; is_digit(i); ++i)
        ++digits;
    if (at(i) == '.') {
        for (++i; is_digit(i); ++i)
            ++digits;
    }
    if (digits == 0)
        return 0;
    int end = i;
    // An exponent is taken only when digits follow its optional sign; in "12e" or "12e+" end stays
    // before the e, so the value is 12.
    if (at(i) == 'e' || at(i) == 'E') {
        int exponent = is_sign(i + 1) ? i + 2 : i + 1;
        if (is_digit(exponent)) {
            while (is_digit(exponent))
                ++exponent;
            end = exponent;
        }
    }
    // Overflow gives an infinity and underflow 0, as atof does; the prefix is a number either way.
    return text.midRef(start, end - start).toLatin1().toDouble();
}

qint64 discount::cents(double yuan)
{
    // Adds half a cent before truncating: 15.25 yuan gives 1525.5 and so 1525 cents, and 0.29
    // yuan, stored just under, still reaches 29.
    const double value = yuan * 100 + 0.5;
    // NaN gives 0 and values past max_cents are clamped, because casting an out-of-range double to
    // qint64 is undefined.
    if (std::isnan(value))
        return 0;
    if (value > max_cents)
        return static_cast<qint64>(max_cents);
    if (value < -max_cents)
        return static_cast<qint64>(-max_cents);
    return static_cast<qint64>(value);
}

discount::item_ptr discount::item_from_json(const QJsonObject &json_item)
{
    auto item = std::make_shared<discount_item>();
    item->id = json_reading::number(json_item, QStringLiteral("id"));
    item->title = json_reading::string(json_item, QStringLiteral("title"));
    item->coupon_id = json_reading::number(json_item, QStringLiteral("coupon_id"));
    item->coupon_des = json_reading::string(json_item, QStringLiteral("coupon_des"));
    item->type = json_reading::number(json_item, QStringLiteral("type"));
    item->min_money = json_reading::number(json_item, QStringLiteral("min_money"));
    item->discount = read_discount(json_item.value(QStringLiteral("discount")));
    item->num = json_reading::number(json_item, QStringLiteral("num"));
    item->created_at = json_reading::string(json_item, QStringLiteral("created_at"));
    item->updated_at = json_reading::string(json_item, QStringLiteral("updated_at"));
    item->sort = json_reading::number(json_item, QStringLiteral("sort"));
    item->is_close = json_reading::number(json_item, QStringLiteral("is_close"));
    item->time_expire = json_reading::string(json_item, QStringLiteral("time_expire"));
    item->is_expire = json_reading::number(json_item, QStringLiteral("is_expire"));
    return item;
}

bool discount::init_data(const QJsonArray &json_data)
{
    // Each call replaces the list; it always returns true and leaves is_init untouched, and a
    // non-object element becomes a coupon read from an empty object.
    coupons.clear();
    for (const QJsonValue &element : json_data) {
        item_ptr item = item_from_json(element.toObject());
        qDebug().noquote() << QStringLiteral("discount title: ") + item->title;
        coupons.append(item);
    }
    return true;
}

bool discount::usable_for(const plan_ptr &plan, const item_ptr &coupon)
{
    if (!plan || !coupon || is_expired(*coupon))
        return false;
    // Type 1 needs the price to reach min_money in cents: price "30.00" with min_money 30 gives
    // 3000 >= 3000, so it is usable; other types have no threshold.
    if (coupon->type == 1)
        return cents(leading_number(plan->price)) >= cents(coupon->min_money);
    return true;
}

float discount::saving(const plan_ptr &plan, const item_ptr &coupon)
{
    if (!usable_for(plan, coupon))
        return -1;
    const qint64 price_cents = cents(leading_number(plan->price));
    // Types 1 and 3 save the fixed discount; type 2 saves the unpaid share, e.g. discount 0.8 on
    // 3000 cents gives (1 - 0.8) * 3000 / 100 = 6 yuan.
    switch (coupon->type) {
    case 1:
        return coupon->discount;
    case 2:
        return static_cast<float>((1 - static_cast<double>(coupon->discount)) * price_cents / 100);
    case 3:
        // Type 3 is capped at the price: discount 50 on a 30-yuan plan gives 5000 >= 3000, so 30
        // is returned.
        if (cents(coupon->discount) >= price_cents)
            return static_cast<float>(price_cents / 100.0);
        return coupon->discount;
    default:
        // No rule prices other types; saving nothing keeps them from being chosen by default.
        return 0;
    }
}

discount::item_ptr discount::best_for(const plan_ptr &plan) const
{
    item_ptr best;
    // Starting at 0 lets only a strictly positive saving be chosen, and the strict > keeps the
    // earliest coupon on ties.
    float best_saving = 0;
    for (const item_ptr &coupon : coupons) {
        // Null coupons must be skipped before is_expired dereferences them.
        if (!coupon || is_expired(*coupon))
            continue;
        const float saved = saving(plan, coupon);
        if (saved > best_saving) {
            best_saving = saved;
            best = coupon;
        }
    }
    return best;
}
