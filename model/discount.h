#pragma once
// Placeholder until the record is built.
#include <QObject>

class discount : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
