#include "sandbox/service/subscription_text.h"

#include "sandbox/service/service_catalogue.h"

#include <yaml-cpp/yaml.h>

namespace subscription_text {

namespace {

// Every link and proxy entry points here, so the served lines reach only the local machine.
const QString server_address = QStringLiteral("127.0.0.1");
const QString group_name = QStringLiteral("Tervan加速");

QByteArray b64(const QString &text)
{
    return text.toUtf8().toBase64();
}

// URL-safe alphabet without padding, used only for the remarks field inside a link.
QByteArray b64_url(const QString &text)
{
    return text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

QByteArray ssr_link(const QString &server, int port, const QString &protocol, const QString &method,
                    const QString &obfs, const QString &password, const QString &remarks,
                    const QString &group, int node_id, int rtts, int node_class, int line_person_num,
                    const QString &node_remark, const QString &node_remark_color)
{
    // Fields are joined by colons in the order server, port, protocol, method, obfs and base64
    // password. Each query value is base64-encoded as well: remarks with the URL-safe alphabet,
    // the rest with the standard alphabet and padding.
    const QByteArray body = server.toUtf8() + ':' + QByteArray::number(port) + ':' + protocol.toUtf8() + ':'
        + method.toUtf8() + ':' + obfs.toUtf8() + ':' + b64(password) + "/?obfsparam=" + b64(QString())
        + "&protoparam=" + b64(QString()) + "&remarks=" + b64_url(remarks) + "&group=" + b64(group)
        + "&node_id=" + b64(QString::number(node_id)) + "&rtts=" + b64(QString::number(rtts)) + "&node_class="
        + b64(QString::number(node_class)) + "&line_person_num=" + b64(QString::number(line_person_num))
        + "&node_remark=" + b64(node_remark) + "&node_remark_color=" + b64(node_remark_color);
    // The whole body is encoded once more, URL-safe and unpadded, and then given the scheme
    // prefix.
    return "ssr://" + body.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray ssr(const QString &line_password, const QString &status_line)
{
    // The two header lines come before the links. status_line is the caller's remaining-traffic
    // and expiry text.
    QByteArray text = "REMARKS=" + group_name.toUtf8() + '\n' + "STATUS=" + status_line.toUtf8() + '\n';
    for (const service_catalogue::line &l : service_catalogue::lines()) {
        text += ssr_link(server_address, l.port, l.protocol, l.method, l.obfs, line_password, l.remarks(),
                         group_name, l.node_id, l.rtts, l.node_class, l.line_person_num, l.note, l.note_color)
            + '\n';
    }
    // Standard base64 with padding over the whole text, including the newline after the last link.
    return text.toBase64();
}

QByteArray clash_yaml(const QString &line_password, const core_ports &ports)
{
    YAML::Emitter out;
    out << YAML::BeginMap;
    out << YAML::Key << "port" << YAML::Value << ports.port;
    out << YAML::Key << "socks-port" << YAML::Value << ports.socks_port;
    out << YAML::Key << "allow-lan" << YAML::Value << false;
    out << YAML::Key << "mode" << YAML::Value << "Rule";
    out << YAML::Key << "log-level" << YAML::Value << "info";
    out << YAML::Key << "external-controller" << YAML::Value << utf8(ports.controller);

    out << YAML::Key << "proxies" << YAML::Value << YAML::BeginSeq;
    for (const service_catalogue::line &l : service_catalogue::lines()) {
        out << YAML::BeginMap;
        // The selector below refers to the proxies by these same remarks() names, so both loops
        // must yield identical names.
        out << YAML::Key << "name" << YAML::Value << utf8(l.remarks());
        out << YAML::Key << "type" << YAML::Value << "ssr";
        out << YAML::Key << "server" << YAML::Value << utf8(server_address);
        out << YAML::Key << "port" << YAML::Value << l.port;
        out << YAML::Key << "cipher" << YAML::Value << utf8(l.method);
        out << YAML::Key << "password" << YAML::Value << utf8(line_password);
        out << YAML::Key << "protocol" << YAML::Value << utf8(l.protocol);
        out << YAML::Key << "protocol-param" << YAML::Value << "";
        out << YAML::Key << "obfs" << YAML::Value << utf8(l.obfs);
        out << YAML::Key << "obfs-param" << YAML::Value << "";
        out << YAML::Key << "udp" << YAML::Value << true;
        out << YAML::EndMap;
    }
    out << YAML::EndSeq;

    out << YAML::Key << "proxy-groups" << YAML::Value << YAML::BeginSeq;
    out << YAML::BeginMap;
    out << YAML::Key << "name" << YAML::Value << "Proxy";
    out << YAML::Key << "type" << YAML::Value << "select";
    out << YAML::Key << "proxies" << YAML::Value << YAML::BeginSeq;
    // Walks the catalogue a second time so that the selector lists each proxy defined above.
    for (const service_catalogue::line &l : service_catalogue::lines())
        out << utf8(l.remarks());
    out << YAML::EndSeq;
    out << YAML::EndMap;
    out << YAML::EndSeq;

    out << YAML::Key << "rules" << YAML::Value << YAML::BeginSeq;
    // Local, loopback and private ranges go direct. Everything else reaches the final MATCH rule
    // and goes through the Proxy selector.
    out << "DOMAIN-SUFFIX,local,DIRECT";
    out << "IP-CIDR,127.0.0.0/8,DIRECT";
    out << "IP-CIDR,10.0.0.0/8,DIRECT";
    out << "IP-CIDR,172.16.0.0/12,DIRECT";
    out << "IP-CIDR,192.168.0.0/16,DIRECT";
    out << "MATCH,Proxy";
    out << YAML::EndSeq;
    out << YAML::EndMap;
    // A trailing newline is added after the emitter's text.
    return QByteArray(out.c_str()) + '\n';
}

} // namespace subscription_text
