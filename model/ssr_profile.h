#pragma once

#include <QString>

// One proxy line parsed from an SSR link. Held by std::shared_ptr so a widget that shows it keeps
// it valid after the line list was replaced.
struct ssr_profile {
    QString server;
    QString port;
    QString protocol;
    QString method;
    QString obfs;
    QString password;
    QString obfsparam;
    QString protoparam;
    QString remarks; // the core knows the line by this name
    QString group;
    qint32 node_id = -1;
    qint32 rtts = 0; // delay, ms
    qint32 node_class = 0; // membership level the line needs
    qint32 line_person_num = 0;
    QString node_remark;
    QString node_remark_color;
    QString line_name; // remarks up to its first " -"
    QString country; // line_name up to its first blank
};
