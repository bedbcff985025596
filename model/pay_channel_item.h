#pragma once

#include <QString>

// One payment channel.
struct pay_channel_item {
    QString pay_name; // shown to the user
    QString pay_server; // what the buy request carries
    int pay_type = 0;
    int sort = 0;
    int id = 0;
};
