#pragma once
// Placeholder until the record is built.
#include <QObject>

class shop : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
