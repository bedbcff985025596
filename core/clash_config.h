#pragma once

#include <QByteArray>
#include <QString>

#include <yaml-cpp/yaml.h>

// A proxy core configuration as it came from the subscription, checked before it may replace the
// last good "config.yaml", and the text the core is started with: its REST controller bound to
// loopback and guarded by a secret of our own, everything else as downloaded.
class clash_config {
public:
    // Larger texts are refused unread: parsing them would hold the GUI thread for seconds and
    // take hundreds of megabytes.
    static constexpr qint64 max_size = 4 * 1024 * 1024;

    // Parses and checks the text: at most max_size bytes, not the service's JSON reply, a YAML
    // mapping with a non-empty "proxies" sequence. A refused text gives a short reason that never
    // quotes the text.
    static clash_config accept(const QByteArray &bytes);

    bool is_accepted() const { return _refusal.isEmpty(); }
    QString refusal() const { return _refusal; }
    const YAML::Node &document() const { return _document; }

    // The port of "external-controller", 0 when it names none that could be used.
    int controller_port() const { return _controller_port; }

    // The text for the core: "external-controller" set to 127.0.0.1:port and "secret" to the
    // given value, every other key as downloaded. Empty when the result would not read back as
    // exactly that.
    QByteArray owned_text(int port, const QString &secret) const;

    // A fresh random secret for one core start.
    static QString make_secret();

private:
    // The downloaded text without its own controller and secret lines, when ours can simply be
    // appended to it (_in_place).
    QByteArray _stripped;
    bool _in_place = false;
    int _controller_port = 0;
    YAML::Node _document;
    QString _refusal = QStringLiteral("not checked");
};
