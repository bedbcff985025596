#pragma once
// Placeholder until the record is built.
#include <QObject>

class user_data : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
