#pragma once

#include <QString>

// One coupon of the user; shared with the coupon chooser.
struct discount_item {
    int id = 0;
    QString title;
    int coupon_id = 0;
    QString coupon_des;
    int type = 0; // 1 fixed amount from min_money on, 2 share of the price paid, 3 fixed amount
    int min_money = 0; // yuan, type 1 only
    float discount = 0; // sent as a JSON string; a JSON number reads as 0
    int num = 0;
    QString created_at;
    QString updated_at;
    int sort = 0;
    int is_close = 0;
    QString time_expire;
    int is_expire = 0; // 1: expired
};
