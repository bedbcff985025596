#pragma once
// Placeholder until the record is built.
#include <QObject>

class router_line : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
