#pragma once

#include <QString>
#include <QVector>

// The fixed offer of the sandbox: lines, plans, coupons and payment channels.
namespace service_catalogue {

struct line {
    int node_id;
    QString name; // "香港 高速01": the country is the first word
    QString note; // shown beside the line
    QString note_color;
    int node_class; // 1 free .. 4 senior
    int rtts; // ms
    int line_person_num;
    int port; // the lines all point at 127.0.0.1, so even a real core never leaves loopback
    QString protocol;
    QString method;
    QString obfs;

    QString remarks() const { return name + QStringLiteral(" - ") + note; }
};

struct plan {
    int id;
    QString name;
    int price_cents;
    int fake_price_cents;
    int type; // 1 membership plan, 2 traffic pack
    int is_top;
    int level; // membership level granted; 0 keeps the user's level
    int days; // membership days added
    int traffic_gb; // traffic added
    int speedlimit;
    int can_num;
    int sort;
    int auto_reset_bandwidth;
    QString tip;
    QString info;
    QString content_extra;
};

struct coupon {
    int id;
    QString title;
    QString description;
    int type; // 1 fixed amount above min_money, 2 share of the price paid, 3 fixed amount capped by the price
    int min_money; // yuan
    QString discount; // sent as text, like the service does
    bool expired;
    QString time_expire;
    int sort;
};

struct channel {
    int id;
    QString pay_name;
    QString pay_server;
    int pay_type;
    int sort;
};

const QVector<line> &lines();
const QVector<plan> &plans();
const QVector<coupon> &coupons();
const QVector<channel> &channels();

const plan *find_plan(int id);
const coupon *find_coupon(int id);
const channel *find_channel(const QString &pay_server);

// Cents a coupon takes off a plan, or -1 when it does not apply.
int coupon_saving_cents(const coupon &c, int price_cents);

QString cents_text(qint64 cents); // 1500 -> "15.00"

} // namespace service_catalogue
