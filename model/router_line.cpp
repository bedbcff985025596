#include "model/router_line.h"

#include "base/program_log.h"
#include "model/app_data.h"

#include <QDebug>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

namespace {

constexpr int normal_class_limit = 3;

// A stretch of the link body (UTF-8 bytes); null when absent.
struct slice {
    const char *data = nullptr;
    int size = 0;
    bool is_null() const { return data == nullptr; }
    QString text() const { return QString::fromUtf8(data, size); }
};

struct link_fields {
    slice server;
    slice port;
    slice protocol;
    slice method;
    slice obfs;
    slice password; // still in base64
};

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The body is parsed as UTF-8 bytes: every character that separates fields is ASCII, and UTF-8 never
// uses ASCII bytes inside a multi-byte sequence, so splitting the bytes splits the text at the same
// places without converting the whole body first.

// Splits "server:port:protocol:method:obfs:password" exactly as the greedy, first-match pattern
// ^(.+):(\d+):(.*):(.*):(.*):([^/]+) would, in linear time. A backtracking matcher needs cubic time
// on a body full of ":/", so one hostile subscription could stall the GUI thread for minutes.
bool split_link_body(const QByteArray &body, link_fields &fields)
{
    const char *data = body.constData();
    const int size = body.size();
    // "." stops at a line feed; only the password's class crosses it.
    const int line_feed = body.indexOf('\n');
    const int line_end = line_feed < 0 ? size : line_feed;
    QVarLengthArray<int, 16> colons;
    for (int i = 0; i < line_end; ++i) {
        if (data[i] == ':')
            colons.append(i);
    }
    // The password follows the last colon that is followed by anything but "/".
    int last = colons.size() - 1;
    while (last >= 0 && (colons.at(last) + 1 >= size || data[colons.at(last) + 1] == '/'))
        --last;
    // The server is as long as possible: it ends at the rightmost colon followed by digits and a
    // colon, with two more colons before the password's.
    for (int k = last - 4; k >= 0; --k) {
        const int server_end = colons.at(k);
        const int port_end = colons.at(k + 1);
        if (server_end == 0 || port_end == server_end + 1)
            continue;
        bool digits_only = true;
        for (int i = server_end + 1; i < port_end && digits_only; ++i)
            digits_only = is_ascii_digit(data[i]);
        if (!digits_only)
            continue;
        const int protocol_end = colons.at(last - 2);
        const int method_end = colons.at(last - 1);
        const int obfs_end = colons.at(last);
        int password_end = body.indexOf('/', obfs_end + 1);
        if (password_end < 0)
            password_end = size;
        fields.server = { data, server_end };
        fields.port = { data + server_end + 1, port_end - server_end - 1 };
        fields.protocol = { data + port_end + 1, protocol_end - port_end - 1 };
        fields.method = { data + protocol_end + 1, method_end - protocol_end - 1 };
        fields.obfs = { data + method_end + 1, obfs_end - method_end - 1 };
        fields.password = { data + obfs_end + 1, password_end - obfs_end - 1 };
        return true;
    }
    return false;
}

// Raw (still encoded) values of the link's query parameters, each the first occurrence of
// "?NAME=" or "&NAME=" anywhere in the body.
struct link_params {
    slice obfsparam, protoparam, remarks, group, node_id, rtts, node_class, line_person_num, node_remark,
        node_remark_color;
};

// Characters a value may hold: letters, digits, "+ , - . /", "=" and "_".
bool is_value_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
        || (c >= '+' && c <= '/') || c == '=' || c == '_';
}

bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || c == '_';
}

slice *param_slot(link_params &params, const char *name, int size)
{
    struct entry {
        QLatin1String name;
        slice link_params::*slot;
    };
    static const entry table[] = {
        { QLatin1String("obfsparam"), &link_params::obfsparam },
        { QLatin1String("protoparam"), &link_params::protoparam },
        { QLatin1String("remarks"), &link_params::remarks },
        { QLatin1String("group"), &link_params::group },
        { QLatin1String("node_id"), &link_params::node_id },
        { QLatin1String("rtts"), &link_params::rtts },
        { QLatin1String("node_class"), &link_params::node_class },
        { QLatin1String("line_person_num"), &link_params::line_person_num },
        { QLatin1String("node_remark"), &link_params::node_remark },
        { QLatin1String("node_remark_color"), &link_params::node_remark_color },
    };
    for (const entry &each : table) {
        if (each.name.size() == size && std::memcmp(each.name.data(), name, static_cast<size_t>(size)) == 0)
            return &(params.*each.slot);
    }
    return nullptr;
}

// One pass over the body instead of one search per parameter; a parameter met again keeps its first value.
void find_params(const QByteArray &body, link_params &params)
{
    const char *data = body.constData();
    const int size = body.size();
    for (int i = 0; i < size; ++i) {
        if (data[i] != '?' && data[i] != '&')
            continue;
        int name_end = i + 1;
        while (name_end < size && is_name_char(data[name_end]))
            ++name_end;
        if (name_end == i + 1 || name_end >= size || data[name_end] != '=')
            continue;
        slice *slot = param_slot(params, data + i + 1, name_end - i - 1);
        if (!slot || !slot->is_null())
            continue;
        int value_end = name_end + 1;
        while (value_end < size && is_value_char(data[value_end]))
            ++value_end;
        *slot = { data + name_end + 1, value_end - name_end - 1 };
    }
}

// Qt's decoder skips every character outside the chosen alphabet (padding, line ends, the other
// alphabet's two characters, bytes of non-ASCII characters) and drops leftover bits, as
// subscriptions require.
QString decode(const slice &text, QByteArray::Base64Options alphabet = QByteArray::Base64Encoding)
{
    return QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromRawData(text.data, text.size), alphabet));
}

bool is_ascii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// What section(separator, 0, 0) gives, without splitting the whole text into a list first.
QString first_section(const QString &text, const QString &separator)
{
    const int end = text.indexOf(separator);
    return end < 0 ? text : text.left(end);
}

qint32 decode_number(const slice &text)
{
    bool ok = false;
    const int value = decode(text).toInt(&ok, 10);
    return ok ? value : 0;
}

std::shared_ptr<ssr_profile> parse_link_bytes(const QByteArray &body)
{
    auto profile = std::make_shared<ssr_profile>();
    link_fields fields;
    if (split_link_body(body, fields)) {
        profile->server = fields.server.text();
        profile->port = fields.port.text();
        profile->protocol = fields.protocol.text();
        profile->method = fields.method.text();
        profile->obfs = fields.obfs.text();
        profile->password = decode(fields.password);
        if (profile->obfs == QLatin1String("tls1.2_ticket_fastauth"))
            profile->obfs = QStringLiteral("tls1.2_ticket_auth");
    }

    link_params params;
    find_params(body, params);
    if (!params.obfsparam.is_null())
        profile->obfsparam = decode(params.obfsparam);
    if (!params.protoparam.is_null())
        profile->protoparam = decode(params.protoparam);
    if (!params.group.is_null())
        profile->group = decode(params.group);
    if (!params.node_id.is_null())
        profile->node_id = decode_number(params.node_id);
    if (!params.rtts.is_null())
        profile->rtts = decode_number(params.rtts);
    if (!params.node_class.is_null())
        profile->node_class = decode_number(params.node_class);
    if (!params.line_person_num.is_null())
        profile->line_person_num = decode_number(params.line_person_num);
    if (!params.node_remark.is_null())
        profile->node_remark = decode(params.node_remark);
    if (!params.node_remark_color.is_null())
        profile->node_remark_color = decode(params.node_remark_color);

    if (!params.remarks.is_null()) {
        profile->remarks = decode(params.remarks, QByteArray::Base64UrlEncoding);
        profile->line_name = first_section(profile->remarks, QStringLiteral(" -"));
        profile->country = first_section(profile->line_name, QStringLiteral(" "));
    } else {
        profile->remarks = profile->server;
    }
    return profile;
}

} // namespace

router_line::router_line(QObject *parent)
    : QObject(parent)
{
}

std::shared_ptr<ssr_profile> router_line::parse_link_body(const QString &body)
{
    return parse_link_bytes(body.toUtf8());
}

void router_line::ssr_link_webapi_reply(const QByteArray &decoded)
{
    if (decoded.isEmpty())
        return;
    const QList<QByteArray> pieces = decoded.split('\n');
    if (pieces.size() <= 2)
        return;

    qDebug().noquote() << QStringLiteral("router_line::ssr_link_webapi_reply ssrs size: ")
            + QString::number(pieces.size() - 2);
    line_list parsed;
    parsed.reserve(pieces.size() - 2);
    int skipped = 0;
    for (int i = 2; i < pieces.size(); ++i) {
        const QByteArray &piece = pieces.at(i);
        QByteArray encoded_body;
        if (is_ascii(piece)) {
            // Plain ASCII, as every link is: the byte form gives the same text without two conversions.
            if (piece.trimmed().isEmpty())
                continue;
            encoded_body = QByteArray::fromRawData(piece.constData() + qMin(6, piece.size()),
                                                   qMax(0, piece.size() - 6));
        } else {
            const QString link = QString::fromUtf8(piece);
            if (link.trimmed().isEmpty())
                continue;
            encoded_body = link.mid(6).toLatin1();
        }
        // The six-character scheme prefix ("ssr://") is dropped unchecked.
        auto line = parse_link_bytes(QByteArray::fromBase64(encoded_body, QByteArray::Base64UrlEncoding));
        if (is_usable(*line))
            parsed.append(std::move(line));
        else
            ++skipped;
    }
    if (skipped > 0)
        write_log(LOG_INFO, QStringLiteral("Ky"),
                  QStringLiteral("subscription: skipped %1 invalid line(s)").arg(skipped));
    // A text without a single usable line is a broken reply, not an empty plan: keep what we had.
    if (parsed.isEmpty()) {
        write_log(LOG_INFO, QStringLiteral("Ky"),
                  QStringLiteral("subscription: no usable line, previous lines kept"));
        return;
    }
    lines = std::move(parsed);
    choose_default_line(app_data::instance().user.vip_level);
}

bool router_line::is_usable(const ssr_profile &line)
{
    // Junk decodes to a profile without server or id; such a "line" could become the current one
    // and leave the core switched to nothing.
    bool port_ok = false;
    const int port = line.port.toInt(&port_ok);
    return !line.server.isEmpty() && port_ok && port > 0 && port <= 65535 && line.node_id >= 0;
}

void router_line::choose_default_line(int vip_level)
{
    line_list candidates;
    lines_up_to_class(vip_level, candidates);
    line_list preferred;
    for (const auto &line : qAsConst(candidates)) {
        if (line->rtts < 200)
            preferred.append(line);
    }
    line_list &pool = preferred.isEmpty() ? candidates : preferred;
    if (pool.isEmpty()) {
        // No line for this level: a current line that is still listed stays, one that has left
        // the subscription must not linger as a dangling id.
        if (_cur_line_id != -1 && !find_line(_cur_line_id)) {
            write_log(LOG_INFO, QStringLiteral("Ky"),
                      QStringLiteral("subscription: the current line left the list, no line chosen"));
            set_cur_line_id(-1);
        }
        return;
    }
    // Stable, so among equally busy lines the first in the subscription wins.
    std::stable_sort(pool.begin(), pool.end(),
                     [](const std::shared_ptr<ssr_profile> &a, const std::shared_ptr<ssr_profile> &b) {
                         return a->line_person_num < b->line_person_num;
                     });
    set_cur_line_id(pool.first()->node_id);
}

std::shared_ptr<ssr_profile> router_line::cur_line() const
{
    return find_line(_cur_line_id);
}

int router_line::cur_line_id() const
{
    return _cur_line_id;
}

void router_line::set_cur_line_id(int node_id)
{
    _cur_line_id = node_id;
    emit cur_line_updated();
}

std::shared_ptr<ssr_profile> router_line::find_line(int node_id) const
{
    for (const auto &line : lines) {
        if (line->node_id == node_id)
            return line;
    }
    return nullptr;
}

void router_line::lines_up_to_class(int node_class, line_list &out) const
{
    for (const auto &line : lines) {
        if (line->node_class <= node_class)
            out.append(line);
    }
}

void router_line::normal_lines(line_list &out) const
{
    lines_up_to_class(normal_class_limit, out);
}

void router_line::senior_lines(line_list &out) const
{
    for (const auto &line : lines) {
        if (line->node_class > normal_class_limit)
            out.append(line);
    }
}
