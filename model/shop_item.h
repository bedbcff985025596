#pragma once

#include <QString>

// The plan details carried as a JSON text inside the plan's "content" key.
struct shop_item_content {
    QString bandwidth;
    QString expire;
    QString class_expire; // the plan's number of days
    QString speedlimit;
    QString content_extra;
    QString fake_price; // original price shown beside the price
    QString info; // short description on the plan's tile
};

// One plan of the shop; shared with the widgets that show it.
struct shop_item {
    int id = 0;
    QString name;
    QString price; // yuan as decimal text, e.g. "15.00"
    int type = 0; // the shop page shows type 1 only
    int auto_renew = 0;
    int auto_reset_bandwidth = 0;
    int status = 0;
    QString tip;
    int is_top = 0; // not 0: senior group
    int can_num = 0;
    int sort = 0;
    shop_item_content content;
};
