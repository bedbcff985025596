#pragma once

#include <QString>

// The service's current notice; the main window shows `content`.
struct notice_info {
    int id = 0;
    QString date;
    QString content;
    QString markdown;
};
