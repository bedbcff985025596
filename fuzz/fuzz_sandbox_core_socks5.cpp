#include "sandbox/core/socks5_request.h"

#include <cstdint>
#include <cstdlib>

// A SOCKS5 handshake as a peer might send it: greeting, then request, parsed as the relay does.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    socks5::greeting g;
    if (socks5::parse_greeting(data, size, &g) != socks5::status::ok)
        return 0;
    if (g.size > size)
        std::abort();
    socks5::request req;
    std::uint8_t reply = 0;
    if (socks5::parse_request(data + g.size, size - g.size, &req, &reply) == socks5::status::ok) {
        if (req.size > size - g.size || req.host.empty())
            std::abort();
    }
    return 0;
}
