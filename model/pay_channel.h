#pragma once
// Placeholder until the record is built.
#include <QObject>

class pay_channel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
