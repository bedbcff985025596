#pragma once

#include "model/discount.h"
#include "model/notice_info.h"
#include "model/pay_channel.h"
#include "model/pay_order.h"
#include "model/router_line.h"
#include "model/shop.h"
#include "model/user_data.h"
#include "storage/ky_config.h"
#include "storage/login_cookie.h"

#include <QList>

// The process-wide holder of every record. Records are created here and nowhere else; they live
// from the first instance() call until the process ends.
class app_data {
public:
    static app_data &instance();

    login_cookie cookie;
    user_data user;
    router_line lines;
    shop shop_info;
    discount discounts;
    notice_info notice;
    pay_channel pay_channels;
    QList<pay_order> pay_orders;
    ky_config config;

private:
    app_data() = default;
    Q_DISABLE_COPY(app_data)
};
