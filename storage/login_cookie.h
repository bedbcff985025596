#pragma once
// Placeholder until the record is built.
#include <QObject>

class login_cookie : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
