#pragma once

#include <QNetworkRequest>
#include <QString>

// Where the running core's controller answers and the secret it wants.
struct controller_endpoint {
    QString address; // "host:port"; empty: no controller
    QString secret;

    // The core manager's controller address and the secret of the core it started last.
    static controller_endpoint of_core();

    bool is_set() const { return !address.isEmpty(); }
    // path is URL text whose names the caller percent-encodes ("/proxies/%E9%A6%99.../delay"), so a
    // "/" in a name stays part of it; query items are encoded by the request.
    QNetworkRequest request(const QString &path, const QList<QPair<QString, QString>> &query = {}) const;
};
