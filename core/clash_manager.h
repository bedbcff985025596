#pragma once
// Placeholder until the proxy core manager is built.
#include <QByteArray>
#include <QObject>

class clash_manager : public QObject {
    Q_OBJECT
public:
    static clash_manager *instance();
    bool update_clash_cfg(const QByteArray &bytes);
};
