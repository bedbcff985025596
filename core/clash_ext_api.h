#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class QNetworkReply;
class QUrl;

// Client of the proxy core's REST external controller. Each call sends one request and returns
// its reply; the caller connects to the reply's finished signal and releases the reply after
// handling it. All requests share one access manager. GUI thread only.
class clash_ext_api : public QObject {
    Q_OBJECT
public:
    explicit clash_ext_api(QObject *parent = nullptr);

    // "host:port" as the configuration names it; a text without scheme becomes a plain-HTTP URL.
    void set_controller(const QString &address) { controller = address; }
    QString controller_addr() const { return controller; }
    // Sent as "Authorization: Bearer <secret>" on every request; empty sends none.
    void set_secret(const QString &value) { secret = value; }
    // A controller that accepts the connection but never answers must not keep a request forever.
    void set_timeout_ms(int ms) { timeout_ms = ms; }

    QNetworkReply *configs(); // GET /configs
    QNetworkReply *proxies(const QString &name); // GET /proxies/<name>
    QNetworkReply *proxy_switch(const QString &group, const QString &name); // PUT /proxies/<group>
    QNetworkReply *mode_switch(const QString &mode); // PATCH /configs
    QNetworkReply *version(); // GET /version, the cheapest proof that the controller serves us

    // GET <path> as the bytes of one HTTP/1.1 request, secret included, for a caller that sends it
    // on a connection of its own (closed after the answer).
    QByteArray request_bytes(const QString &path) const;

    QUrl url(const QString &path) const { return url_of(controller, path); }
    // The URL of a path on a controller at `address` ("host:port" as a configuration names it).
    static QUrl url_of(const QString &address, const QString &path);

private:
    QNetworkRequest make_request(const QUrl &url, const char *content_type) const;

    QNetworkAccessManager access;
    QString controller = QStringLiteral("127.0.0.1:9090");
    QString secret;
    int timeout_ms = 10000;
};
