#include "sandbox/core/http_proxy_request.h"

#include <cstdint>
#include <cstdlib>

// Whatever a peer sends to the HTTP proxy port: the parser must refuse or accept without
// reading past the input, and an accepted head must rebuild into a well-formed upstream head.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    http_proxy_request req;
    std::string reason;
    const auto st = http_proxy_request::parse(reinterpret_cast<const char *>(data), size, &req, &reason);
    if (st != http_proxy_request::status::ok)
        return 0;
    if (req.head_size > size || req.host.empty() || req.port == 0)
        std::abort();
    long long length = 0;
    if (req.body_length(&length) && length < -1)
        std::abort();
    if (!req.is_connect) {
        const std::string head = req.upstream_head();
        if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)
            std::abort();
        // No line break may slip into the rebuilt head other than the separators we wrote.
        for (size_t i = 0; i < head.size(); ++i) {
            if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r'))
                std::abort();
        }
    }
    return 0;
}
