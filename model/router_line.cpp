#include "model/router_line.h"

#include "model/app_data.h"

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr int normal_class_limit = 3;

QString decode_standard(const QString &text)
{
    // Qt's decoder skips every character outside the chosen alphabet (padding, line ends, the
    // other alphabet's two characters) and drops leftover bits, as subscriptions require.
    return QString::fromUtf8(QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64Encoding));
}

QString decode_url_safe(const QString &text)
{
    return QString::fromUtf8(QByteArray::fromBase64(text.toLatin1(), QByteArray::Base64UrlEncoding));
}

qint32 decode_number(const QString &text)
{
    bool ok = false;
    const int value = decode_standard(text).toInt(&ok, 10);
    return ok ? value : 0;
}

// The value class holds the range "+-/", so "+ , - . /" are all part of a value.
#define TERVAN_SSR_PARAM(name) QStringLiteral("[?&]" name "=([A-Za-z0-9+-/=_]*)")

// Returns whether the parameter is present; its raw (still encoded) value goes to `value`.
bool find_param(const QRegularExpression &expression, const QString &body, QString &value)
{
    const QRegularExpressionMatch match = expression.match(body);
    if (!match.hasMatch())
        return false;
    value = match.captured(1);
    return true;
}

} // namespace

router_line::router_line(QObject *parent)
    : QObject(parent)
{
}

std::shared_ptr<ssr_profile> router_line::parse_link_body(const QString &body)
{
    static const QRegularExpression body_expression(QStringLiteral("^(.+):(\\d+):(.*):(.*):(.*):([^/]+)"));
    static const QRegularExpression obfsparam_expression(TERVAN_SSR_PARAM("obfsparam"));
    static const QRegularExpression protoparam_expression(TERVAN_SSR_PARAM("protoparam"));
    static const QRegularExpression remarks_expression(TERVAN_SSR_PARAM("remarks"));
    static const QRegularExpression group_expression(TERVAN_SSR_PARAM("group"));
    static const QRegularExpression node_id_expression(TERVAN_SSR_PARAM("node_id"));
    static const QRegularExpression rtts_expression(TERVAN_SSR_PARAM("rtts"));
    static const QRegularExpression node_class_expression(TERVAN_SSR_PARAM("node_class"));
    static const QRegularExpression line_person_num_expression(TERVAN_SSR_PARAM("line_person_num"));
    static const QRegularExpression node_remark_expression(TERVAN_SSR_PARAM("node_remark"));
    static const QRegularExpression node_remark_color_expression(TERVAN_SSR_PARAM("node_remark_color"));

    auto profile = std::make_shared<ssr_profile>();
    const QRegularExpressionMatch match = body_expression.match(body);
    if (match.hasMatch()) {
        profile->server = match.captured(1);
        profile->port = match.captured(2);
        profile->protocol = match.captured(3);
        profile->method = match.captured(4);
        profile->obfs = match.captured(5);
        profile->password = decode_standard(match.captured(6));
        if (profile->obfs == QLatin1String("tls1.2_ticket_fastauth"))
            profile->obfs = QStringLiteral("tls1.2_ticket_auth");
    }

    QString value;
    if (find_param(obfsparam_expression, body, value))
        profile->obfsparam = decode_standard(value);
    if (find_param(protoparam_expression, body, value))
        profile->protoparam = decode_standard(value);
    if (find_param(group_expression, body, value))
        profile->group = decode_standard(value);
    if (find_param(node_id_expression, body, value))
        profile->node_id = decode_number(value);
    if (find_param(rtts_expression, body, value))
        profile->rtts = decode_number(value);
    if (find_param(node_class_expression, body, value))
        profile->node_class = decode_number(value);
    if (find_param(line_person_num_expression, body, value))
        profile->line_person_num = decode_number(value);
    if (find_param(node_remark_expression, body, value))
        profile->node_remark = decode_standard(value);
    if (find_param(node_remark_color_expression, body, value))
        profile->node_remark_color = decode_standard(value);

    if (find_param(remarks_expression, body, value)) {
        profile->remarks = decode_url_safe(value);
        profile->line_name = profile->remarks.section(QStringLiteral(" -"), 0, 0);
        profile->country = profile->line_name.section(QLatin1Char(' '), 0, 0);
    } else {
        profile->remarks = profile->server;
    }
    return profile;
}

void router_line::ssr_link_webapi_reply(const QByteArray &decoded)
{
    if (decoded.isEmpty())
        return;
    const QList<QByteArray> pieces = decoded.split('\n');
    if (pieces.size() <= 2)
        return;

    lines.clear();
    qDebug().noquote() << QStringLiteral("router_line::ssr_link_webapi_reply ssrs size: ")
            + QString::number(pieces.size() - 2);
    for (int i = 2; i < pieces.size(); ++i) {
        const QString link = QString::fromUtf8(pieces.at(i));
        if (link.isEmpty())
            continue;
        // The six-character scheme prefix ("ssr://") is dropped unchecked.
        lines.append(parse_link_body(decode_url_safe(link.mid(6))));
    }
    choose_default_line(app_data::instance().user.vip_level);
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
    if (pool.isEmpty())
        return;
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
