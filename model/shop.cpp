/*
 * Keeps the shop's plans and the last order from the server's JSON replies. init_data rebuilds the
 * plan list through item_from_json, which reads a plan's nested "content" text with
 * content_from_text. set_order either records the order and takes one from the bought plan's
 * can_num, or clears the order. Plans are held by shared pointers, so a widget holding one sees
 * the count change.
 */
#include "model/shop.h"

#include "base/json_reading.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <limits>

namespace {

// Shown as the price while no order is recorded; set_order puts it back when an order fails.
const QString no_price = QStringLiteral("暂无价格");

// The "content" value is itself JSON stored as a string. A value that is not a string, or text
// that does not parse to an object, gives all-empty fields.
shop_item_content content_from_text(const QJsonValue &value)
{
    shop_item_content content;
    if (!value.isString())
        return content;
    const QJsonDocument doc = QJsonDocument::fromJson(value.toString().toUtf8());
    if (!doc.isObject())
        return content;
    const QJsonObject object = doc.object();
    content.bandwidth = json_reading::string(object, QStringLiteral("bandwidth"));
    content.expire = json_reading::string(object, QStringLiteral("expire"));
    content.class_expire = json_reading::string(object, QStringLiteral("class_expire"));
    content.speedlimit = json_reading::string(object, QStringLiteral("speedlimit"));
    content.content_extra = json_reading::string(object, QStringLiteral("content_extra"));
    content.fake_price = json_reading::string(object, QStringLiteral("fake_price"));
    content.info = json_reading::string(object, QStringLiteral("info"));
    return content;
}

} // namespace

shop::shop(QObject *parent)
    : QObject(parent)
    , price(no_price)
{
}

std::shared_ptr<shop_item> shop::item_from_json(const QJsonObject &json_item)
{
    auto item = std::make_shared<shop_item>();
    item->id = json_reading::number(json_item, QStringLiteral("id"));
    item->name = json_reading::string(json_item, QStringLiteral("name"));
    item->price = json_reading::string(json_item, QStringLiteral("price"));
    item->type = json_reading::number(json_item, QStringLiteral("type"));
    item->auto_renew = json_reading::number(json_item, QStringLiteral("auto_renew"));
    item->auto_reset_bandwidth = json_reading::number(json_item, QStringLiteral("auto_reset_bandwidth"));
    item->status = json_reading::number(json_item, QStringLiteral("status"));
    item->tip = json_reading::string(json_item, QStringLiteral("tip"));
    item->is_top = json_reading::number(json_item, QStringLiteral("is_top"));
    item->can_num = json_reading::number(json_item, QStringLiteral("can_num"));
    item->sort = json_reading::number(json_item, QStringLiteral("sort"));
    item->content = content_from_text(json_item.value(QStringLiteral("content")));
    return item;
}

// An element that is not an object becomes an empty object under toObject, so it still adds a
// plan. Always returns true.
bool shop::init_data(const QJsonArray &json_data)
{
    items.clear();
    for (const QJsonValue &element : json_data)
        items.append(item_from_json(element.toObject()));
    return true;
}

void shop::set_order(bool is_succ, const QJsonObject &json_data)
{
    if (!is_succ) {
        tradeno.clear();
        notify_url.clear();
        pay_url.clear();
        userid = 0;
        shop_id = 0;
        price = no_price;
        return;
    }
    // A reply for plan 7 whose can_num is 3 leaves that plan at 2. Only the first plan with that
    // id changes, and none does when no id matches; the order is recorded either way.
    const int bought = json_reading::number(json_data, QStringLiteral("shop_id"));
    for (const std::shared_ptr<shop_item> &item : qAsConst(items)) {
        if (item->id == bought) {
            // Stops at the lowest int so the decrement cannot overflow.
            if (item->can_num > std::numeric_limits<int>::min())
                --item->can_num;
            break;
        }
    }
    tradeno = json_reading::string(json_data, QStringLiteral("tradeno"));
    userid = json_reading::number(json_data, QStringLiteral("userid"));
    price = json_reading::string(json_data, QStringLiteral("price"));
    shop_id = bought;
    notify_url = json_reading::string(json_data, QStringLiteral("notify_url"));
    pay_url = json_reading::string(json_data, QStringLiteral("pay_url"));
}
