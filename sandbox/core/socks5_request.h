#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The two client messages of a SOCKS5 handshake without authentication (RFC 1928).
namespace socks5 {

enum class status { incomplete, ok, bad };

// Reply codes of RFC 1928, section 6.
enum reply : std::uint8_t {
    reply_succeeded = 0x00,
    reply_general_failure = 0x01,
    reply_network_unreachable = 0x03,
    reply_host_unreachable = 0x04,
    reply_connection_refused = 0x05,
    reply_ttl_expired = 0x06,
    reply_command_not_supported = 0x07,
    reply_address_type_not_supported = 0x08,
};

struct greeting {
    bool offers_no_auth = false;
    size_t size = 0;
};

// VER NMETHODS METHODS...; bad when VER is not 5 or no method is offered.
status parse_greeting(const std::uint8_t *data, size_t size, greeting *out);

struct request {
    std::uint8_t command = 0;
    std::uint8_t address_type = 0;
    std::string host; // dotted IPv4, IPv6 text or the domain name
    std::uint16_t port = 0;
    size_t size = 0;
};

// VER CMD RSV ATYP DST.ADDR DST.PORT. On bad, *error_reply holds the code to answer with.
// Commands other than CONNECT parse fine; the caller refuses them.
status parse_request(const std::uint8_t *data, size_t size, request *out, std::uint8_t *error_reply);

} // namespace socks5
