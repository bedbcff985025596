// Feeds arbitrary JSON, as a reply's "data" member could carry it, to every record that the web API
// replies fill. Reading must never crash, and the coupon rules must keep their promises on whatever
// plans and coupons come out: an expired coupon never applies, and the default coupon saves more than
// nothing and no less than any other.
#include "model/discount.h"
#include "model/membership_levels.h"
#include "model/pay_channel.h"
#include "model/pay_order.h"
#include "model/shop.h"
#include "model/user_data.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

void check_coupons(const shop &plans, const discount &coupons)
{
    for (const auto &plan : plans.items) {
        const auto best = coupons.best_for(plan);
        const float best_saving = best ? discount::saving(plan, best) : 0;
        if (best && (best->is_expire == 1 || !(best_saving > 0)))
            std::abort();
        for (const auto &coupon : coupons.coupons) {
            const float saved = discount::saving(plan, coupon);
            if (coupon->is_expire == 1 && (discount::usable_for(plan, coupon) || saved != -1))
                std::abort();
            if (coupon->is_expire != 1 && saved > best_saving)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)));
    // An array is taken as the list replies' data, an object as the single-record replies' data, and
    // the other reply kinds get the other shape, so every reader sees both.
    const QJsonArray array = document.isArray() ? document.array() : QJsonArray { document.object() };
    const QJsonObject object
        = document.isObject() || array.isEmpty() ? document.object() : array.first().toObject();

    user_data user;
    user.init_data(object);
    user.remaining_time_ms();
    user.remaining_traffic();
    membership_levels::find(user.vip_level);

    shop plans;
    plans.init_data(array);
    discount coupons;
    coupons.init_data(array);
    check_coupons(plans, coupons);
    plans.set_order(true, object);
    plans.set_order(false, object);

    pay_channel channels;
    channels.load_data(array);
    for (const pay_channel_item &channel : channels.channels)
        channels.server_of(channel.id);
    QList<pay_order> orders;
    add_orders(orders, array);
    if (orders.size() != array.size())
        std::abort();
    return 0;
}
