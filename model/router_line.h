#pragma once

#include "model/ssr_profile.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// The proxy lines of the user's SSR subscription and the current line.
class router_line : public QObject {
    Q_OBJECT
public:
    using line_list = QList<std::shared_ptr<ssr_profile>>;

    explicit router_line(QObject *parent = nullptr);

    // Takes the base64-decoded subscription text: replaces the lines and picks the default
    // current line for the user's level. Links that do not describe a reachable line are skipped;
    // a text of two lines or fewer, or one without any usable link, changes nothing.
    void ssr_link_webapi_reply(const QByteArray &decoded);

    // One link body, "server:port:protocol:method:obfs:password/?params", already decoded from
    // its URL-safe base64. Never fails: what does not match keeps its default.
    static std::shared_ptr<ssr_profile> parse_link_body(const QString &body);

    // Whether a parsed link names a line the core can be switched to: a server, a port, an id.
    static bool is_usable(const ssr_profile &line);

    std::shared_ptr<ssr_profile> cur_line() const;
    int cur_line_id() const;
    // Stores the id and emits cur_line_updated, even when unchanged or unknown.
    void set_cur_line_id(int node_id);

    std::shared_ptr<ssr_profile> find_line(int node_id) const;
    void lines_up_to_class(int node_class, line_list &out) const;
    void normal_lines(line_list &out) const;
    void senior_lines(line_list &out) const;

    bool is_init = false;
    line_list lines;

signals:
    void cur_line_updated();

private:
    void choose_default_line(int vip_level);

    int _cur_line_id = -1;
};
