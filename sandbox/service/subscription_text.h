#pragma once

#include <QByteArray>
#include <QString>

// Where the served core configuration tells the core to listen.
struct core_ports {
    int port = 7890;
    int socks_port = 7891;
    QString controller = QStringLiteral("127.0.0.1:9090");
};

namespace subscription_text {

// Standard base64 of two header lines followed by one ssr:// link per line.
QByteArray ssr(const QString &line_password, const QString &status_line);

// The proxy-core configuration: every line as a proxy named by its remarks, in the selector "Proxy".
QByteArray clash_yaml(const QString &line_password, const core_ports &ports);

QByteArray ssr_link(const QString &server, int port, const QString &protocol, const QString &method,
                    const QString &obfs, const QString &password, const QString &remarks,
                    const QString &group, int node_id, int rtts, int node_class, int line_person_num,
                    const QString &node_remark, const QString &node_remark_color);

} // namespace subscription_text
