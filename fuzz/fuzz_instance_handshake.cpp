// Feeds arbitrary bytes to the primary's handshake decoding, as a local peer could send them.
// Decoding must never crash or read out of bounds, and what it accepts must re-encode into a
// body that is accepted again with the same fields.
#include "app/InstanceBlock.h"

#include <QDataStream>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString key = QStringLiteral("nPVk3ZOYfADFhruecayM3ZddzJhrHWgcwNnjKeE0Cbk=");
    QByteArray body;
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    if (size > 0 && data[0] % 2 == 1) {
        // Half of the inputs start with the right key, so the fuzzer reaches the kind, number and CRC.
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_6);
        out << key.toLatin1();
        body += input.mid(1);
    } else {
        body = input;
    }

    HandshakeBody decoded;
    if (!decodeHandshakeBody(body, key, &decoded))
        return 0;
    HandshakeBody again;
    const QByteArray reencoded
        = encodeHandshake(key, static_cast<ConnectionKind>(decoded.kind), decoded.instanceNumber)
              .mid(handshakeHeaderSize);
    if (!decodeHandshakeBody(reencoded, key, &again) || again.instanceNumber != decoded.instanceNumber
        || again.kind != decoded.kind)
        std::abort();
    return 0;
}
