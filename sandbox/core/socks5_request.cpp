/*
 * Parses the two client messages of a SOCKS5 handshake from a byte buffer that may hold only part
 * of a message. Each parser returns incomplete while more bytes could still make a valid message,
 * and bad as soon as a byte rules one out. On ok it returns the message's length in size, so the
 * caller can drop exactly those bytes.
 */
#include "sandbox/core/socks5_request.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>

namespace socks5 {

status parse_greeting(const std::uint8_t *data, size_t size, greeting *out)
{
    if (size < 1)
        return status::incomplete;
    if (data[0] != 0x05)
        return status::bad;
    if (size < 2)
        return status::incomplete;
    const size_t count = data[1];
    if (count == 0)
        return status::bad;
    if (size < 2 + count)
        return status::incomplete;
    greeting g;
    // With bytes 05 02 00 02 the count is 2, method 00 is found, and size becomes 4.
    g.offers_no_auth = std::find(data + 2, data + 2 + count, 0x00) != data + 2 + count;
    g.size = 2 + count;
    *out = g;
    return status::ok;
}

status parse_request(const std::uint8_t *data, size_t size, request *out, std::uint8_t *error_reply)
{
    *error_reply = reply_general_failure;
    if (size < 1)
        return status::incomplete;
    if (data[0] != 0x05)
        return status::bad;
    if (size < 4)
        return status::incomplete;
    if (data[2] != 0x00)
        return status::bad;
    request req;
    req.command = data[1];
    req.address_type = data[3];
    size_t address_size = 0;
    switch (req.address_type) {
    case 0x01:
        address_size = 4;
        break;
    case 0x04:
        address_size = 16;
        break;
    case 0x03:
        if (size < 5)
            return status::incomplete;
        // The length byte plus the name itself: an 11-byte name gives 12, so total is 4 + 12 + 2 =
        // 18.
        address_size = 1 + size_t { data[4] };
        if (data[4] == 0) {
            *error_reply = reply_address_type_not_supported;
            return status::bad;
        }
        break;
    default:
        *error_reply = reply_address_type_not_supported;
        return status::bad;
    }
    // Header, address and two port bytes: an IPv4 request is 4 + 4 + 2 = 10 bytes.
    const size_t total = 4 + address_size + 2;
    if (size < total)
        return status::incomplete;
    const std::uint8_t *addr = data + 4;
    if (req.address_type == 0x03) {
        req.host.assign(reinterpret_cast<const char *>(addr + 1), data[4]);
        // Only letters, digits, dot, hyphen and underscore pass; any other byte is answered as
        // host unreachable.
        const bool printable = std::all_of(req.host.begin(), req.host.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '.' || c == '-' || c == '_';
        });
        if (!printable) {
            *error_reply = reply_host_unreachable;
            return status::bad;
        }
    } else {
        char text[INET6_ADDRSTRLEN] = {};
        const int family = req.address_type == 0x01 ? AF_INET : AF_INET6;
        if (!inet_ntop(family, addr, text, sizeof text))
            return status::bad;
        req.host = text;
    }
    // The port is big-endian: bytes 01 BB give 443.
    req.port = static_cast<std::uint16_t>((addr[address_size] << 8) | addr[address_size + 1]);
    req.size = total;
    *out = std::move(req);
    return status::ok;
}

} // namespace socks5
