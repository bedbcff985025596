/*
 * Parses the head of a request sent to the HTTP proxy port and rebuilds it for the destination.
 * parse takes the raw bytes received so far and answers incomplete, too_large, bad_request or ok.
 * On ok it fills in the method, version, headers, host and port, plus either is_connect or an
 * origin-form target. For a request that is not CONNECT, the caller then asks body_length how many
 * body bytes belong to this request, and asks upstream_head for the rewritten head that goes to
 * the destination. split_host_port serves both target forms and enforces the host characters and
 * the 1 to 65535 port range.
 */
#include "sandbox/core/http_proxy_request.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace {

// Token characters for methods and header names: letters, digits and the symbols in the list.
bool is_token_char(unsigned char c)
{
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A token needs at least one character, so an empty method or header name fails here.
bool is_token(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return is_token_char(c); });
}

// Makes an ASCII lowercase copy, used to compare header names, Connection items and the URL scheme
// without regard to case.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Strips spaces and tabs at both ends, and a value made only of them becomes empty. Example: "
// \tgzip \t" gives "gzip".
std::string trim(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Lines end in CRLF only: a lone CR or LF would let a header smuggle a second line past us.
bool bare_line_break(std::string_view text)
{
    // An LF counts as bare unless a CR comes right before it. A CR counts as bare only when a byte
    // other than LF follows it, so a CR at the very end of the data is accepted, because its LF
    // may still arrive.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return true;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] != '\n')
            return true;
    }
    return false;
}

// Hosts are limited to 255 bytes of letters, digits, dot, hyphen, underscore and colon. The colon
// is what lets bracketed IPv6 literals through.
bool valid_host(const std::string &host)
{
    if (host.empty() || host.size() > 255)
        return false;
    return std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':';
    });
}

bool parse_port(const std::string &text, unsigned short *port)
{
    // Allowing at most five digits keeps stoi from overflowing. The range check then rejects 0 and
    // values such as 99999.
    if (text.empty() || text.size() > 5
        || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    const int value = std::stoi(text);
    if (value < 1 || value > 65535)
        return false;
    *port = static_cast<unsigned short>(value);
    return true;
}

} // namespace

bool split_host_port(const std::string &text, int default_port, std::string *host, unsigned short *port)
{
    std::string h;
    std::string p;
    // Bracketed form for IPv6: "[::1]:8080" gives host "::1" and port 8080. "[::1]" alone takes
    // the default port, and "[::1]:" is refused.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos)
            return false;
        h = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            p = rest.substr(1);
            if (p.empty())
                return false;
        }
        // Brackets are accepted only around a literal that holds a colon, so "[example.com]" is
        // refused.
        if (h.find(':') == std::string::npos)
            return false;
    } else {
        // rfind splits at the last colon. A host that still holds a colon afterwards, such as an
        // unbracketed "::1", is refused by the check below.
        const auto colon = text.rfind(':');
        if (colon != std::string::npos) {
            h = text.substr(0, colon);
            p = text.substr(colon + 1);
            if (p.empty())
                return false;
        } else {
            h = text;
        }
        if (h.find(':') != std::string::npos)
            return false;
    }
    if (!valid_host(h))
        return false;
    // Without a port the default applies. CONNECT passes 0, so a bare "example.com" fails there,
    // while an absolute URI gets port 80.
    if (p.empty()) {
        if (default_port <= 0)
            return false;
        *port = static_cast<unsigned short>(default_port);
    } else if (!parse_port(p, port)) {
        return false;
    }
    *host = h;
    return true;
}

http_proxy_request::status http_proxy_request::parse(const char *data, size_t size, http_proxy_request *out,
                                                     std::string *reason)
{
    // The view is capped at max_head_size + 4 bytes, so the search and the checks below never scan
    // much more than 16 KiB, however much the buffer holds.
    const std::string_view view(data, std::min(size, max_head_size + 4));
    const auto end = view.find("\r\n\r\n");
    // Only the head and its blank line are checked for bare line breaks. Body or tunnel bytes
    // after them may contain anything.
    if (bare_line_break(view.substr(0, end == std::string_view::npos ? view.size() : end + 4))) {
        *reason = "line break without CRLF";
        return status::bad_request;
    }
    if (end == std::string_view::npos) {
        // No blank line yet: once 16384 bytes or more have arrived, the head can never fit, so
        // waiting longer is pointless.
        if (size >= max_head_size)
            return status::too_large;
        // A head that cannot become a request line is refused at once instead of waiting for more.
        const auto first_space = view.find(' ');
        const std::string_view method
            = view.substr(0, first_space == std::string_view::npos ? view.size() : first_space);
        // Until the first space arrives, everything received counts as the method. A partial "GE"
        // waits for more, while a method longer than 32 characters or one holding a non-token byte
        // is refused early.
        if (!std::all_of(method.begin(), method.end(), [](unsigned char c) { return is_token_char(c); })
            || method.size() > 32) {
            *reason = "malformed request line";
            return status::bad_request;
        }
        return status::incomplete;
    }
    // The head plus its blank line must fit the limit. With the limit at 16384, a blank line that
    // ends at byte 16385 is refused.
    if (end + 4 > max_head_size)
        return status::too_large;

    // Fields are filled into a local request first, so *out is replaced only when the result is
    // ok.
    http_proxy_request req;
    // head_size counts the blank line, so data + head_size is the first body or tunnel byte.
    req.head_size = end + 4;
    // The copy keeps the CRLF of the last header line but drops the blank line. Every line in it,
    // the last one included, therefore ends in CRLF for the loop below.
    const std::string head(view.substr(0, end + 2));
    // Tab, CR and LF are the only control bytes allowed. DEL or any other byte below 0x20 refuses
    // the request.
    for (unsigned char c : head) {
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7f) {
            *reason = "control character in the head";
            return status::bad_request;
        }
    }
    size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    pos += 2;

    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) {
        *reason = "malformed request line";
        return status::bad_request;
    }
    req.method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = line.substr(sp2 + 1);
    // Only "HTTP/1.1" and "HTTP/1.0" are accepted, compared with case.
    if (!is_token(req.method) || target.empty() || (req.version != "HTTP/1.1" && req.version != "HTTP/1.0")) {
        *reason = "malformed request line";
        return status::bad_request;
    }

    // Each pass takes one line up to its CRLF. Because the head copy ends in CRLF, next is never
    // npos here.
    while (pos < head.size()) {
        const auto next = head.find("\r\n", pos);
        const std::string header = head.substr(pos, next - pos);
        pos = next + 2;
        const auto colon = header.find(':');
        // Folded continuation lines are obsolete and a classic smuggling vector; refuse them.
        if (colon == std::string::npos || !is_token(header.substr(0, colon))) {
            *reason = "malformed header line";
            return status::bad_request;
        }
        // Header order and duplicates are kept as received. Only the value is trimmed; the name
        // stays exactly as sent.
        req.headers.emplace_back(header.substr(0, colon), trim(header.substr(colon + 1)));
    }

    // CONNECT takes the authority form only, so host and port must both be present, and
    // origin_target stays empty.
    if (req.method == "CONNECT") {
        req.is_connect = true;
        if (!split_host_port(target, 0, &req.host, &req.port)) {
            *reason = "CONNECT needs host:port";
            return status::bad_request;
        }
    } else {
        static const std::string scheme = "http://";
        if (lower(target.substr(0, scheme.size())) != scheme) {
            *reason = "only absolute http:// targets and CONNECT are proxied";
            return status::bad_request;
        }
        const std::string rest = target.substr(scheme.size());
        const auto slash = rest.find_first_of("/?#");
        const std::string authority = rest.substr(0, slash);
        // An authority with userinfo ("user@host") is refused outright rather than stripped.
        if (authority.find('@') != std::string::npos
            || !split_host_port(authority, 80, &req.host, &req.port)) {
            *reason = "bad host in target";
            return status::bad_request;
        }
        std::string path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
        const auto hash = path.find('#');
        if (hash != std::string::npos)
            path.erase(hash);
        if (path.empty() || path.front() != '/')
            path.insert(0, "/");
        req.origin_target = path;
    }
    *out = std::move(req);
    return status::ok;
}

std::string http_proxy_request::upstream_head() const
{
    // The first pass collects every name listed in any Connection header, lowercased. With
    // "Connection: close, X-Trace", the X-Trace header is treated as hop-by-hop and dropped below.
    // Empty items, such as those from ",,", are skipped.
    std::vector<std::string> connection_listed;
    for (const auto &h : headers) {
        if (lower(h.first) != "connection")
            continue;
        size_t start = 0;
        // The <= lets a trailing comma yield one last empty item, which is skipped; the break on
        // npos is what ends the loop.
        while (start <= h.second.size()) {
            const auto comma = h.second.find(',', start);
            const std::string item = lower(trim(h.second.substr(start, comma - start)));
            if (!item.empty())
                connection_listed.push_back(item);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    // The request line keeps the client's method and version but uses the origin-form target.
    std::string out = method + " " + origin_target + " " + version + "\r\n";
    bool has_host = false;
    for (const auto &h : headers) {
        const std::string name = lower(h.first);
        // These headers concern only the hop to this proxy or are hop-by-hop. Connection itself is
        // replaced by the fixed close header at the end.
        if (name == "proxy-connection" || name == "proxy-authorization" || name == "connection"
            || name == "keep-alive"
            || std::find(connection_listed.begin(), connection_listed.end(), name) != connection_listed.end())
            continue;
        has_host = has_host || name == "host";
        out += h.first + ": " + h.second + "\r\n";
    }
    // When the client sent no Host header, one is built from the target. IPv6 hosts are bracketed
    // and port 80 is left out, so host "::1" with port 8080 gives "Host: [::1]:8080".
    if (!has_host) {
        const bool v6 = host.find(':') != std::string::npos;
        out += "Host: " + (v6 ? "[" + host + "]" : host) + (port == 80 ? "" : ":" + std::to_string(port))
            + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    return out;
}

bool http_proxy_request::body_length(long long *length) const
{
    // -2 marks that no Content-Length has been seen yet. A parsed value is never negative, so it
    // cannot be confused with this mark.
    long long found = -2;
    for (const auto &h : headers) {
        const std::string name = lower(h.first);
        // Any Transfer-Encoding header wins, even one that comes after a Content-Length. The
        // answer is then -1, meaning no limit on the body.
        if (name == "transfer-encoding") {
            *length = -1;
            return true;
        }
        if (name != "content-length")
            continue;
        const std::string &v = h.second;
        // At most 15 digits keeps stoll in range. Signs, spaces or an empty value make the whole
        // length invalid.
        if (v.empty() || v.size() > 15
            || !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            return false;
        const long long value = std::stoll(v);
        // Repeating an equal value is accepted; two different values fail.
        if (found != -2 && found != value)
            return false;
        found = value;
    }
    *length = found == -2 ? 0 : found;
    return true;
}
