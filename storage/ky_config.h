#pragma once
// Placeholder until the record is built.
#include <QObject>

class ky_config : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
