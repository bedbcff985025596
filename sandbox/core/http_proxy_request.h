#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The head of a request sent to the HTTP proxy port: CONNECT host:port, or an absolute-URI
// request ("GET http://host:port/path HTTP/1.1"). Parsing is strict; anything else is refused.
struct http_proxy_request {
    enum class status { incomplete, ok, bad_request, too_large };

    static constexpr size_t max_head_size = 16 * 1024;

    // Looks for a complete head at the start of data. On ok, head_size is the number of bytes
    // the head took; bytes after it belong to the body or to the tunnel.
    static status parse(const char *data, size_t size, http_proxy_request *out, std::string *reason);

    bool is_connect = false;
    std::string method;
    std::string host; // without brackets for IPv6
    unsigned short port = 0;
    std::string origin_target; // "/path?query" for absolute-URI requests
    std::string version; // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    size_t head_size = 0;

    // The head to send to the destination for an absolute-URI request: origin-form target,
    // proxy and hop-by-hop headers removed, "Connection: close" since one upstream connection
    // serves exactly one request.
    std::string upstream_head() const;

    // Length of the body after the head: -1 when it is framed by Transfer-Encoding and runs
    // to the end of the connection here. False when Content-Length values are malformed or
    // disagree, a classic way to smuggle a second request past a proxy.
    bool body_length(long long *length) const;
};

// Splits "host:port", "[v6]:port" or, with default_port, a bare host. False when malformed.
bool split_host_port(const std::string &text, int default_port, std::string *host, unsigned short *port);
