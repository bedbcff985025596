/*
 * Checksums the shared instance block and encodes and decodes the handshake message. The block's
 * CRC-16 covers its first instanceBlockCrcSpan bytes, and setPrimaryUserName does not update it. A
 * handshake is a length header followed by a big-endian body holding the key, kind, instance
 * number and a CRC of those bytes.
 */
#include "app/InstanceBlock.h"

#include <QDataStream>
#include <QtEndian>

#include <cstring>

quint16 crc16(const char *data, int length)
{
    return qChecksum(data, static_cast<uint>(length), Qt::ChecksumIso3309);
}

quint16 blockCrc(const InstanceBlock &block)
{
    return crc16(reinterpret_cast<const char *>(&block), instanceBlockCrcSpan);
}

bool blockConsistent(const InstanceBlock &block)
{
    return block.checksum == blockCrc(block);
}

void resetBlock(InstanceBlock &block)
{
    // Zeroing the whole block, padding included, keeps the byte-wise CRC reproducible.
    std::memset(&block, 0, sizeof block);
    block.primaryProcessId = -1;
    block.checksum = blockCrc(block);
}

void setPrimaryUserName(InstanceBlock &block, const QByteArray &utf8Name)
{
    std::memset(block.primaryUserName, 0, sizeof block.primaryUserName);
    // At most size-1 bytes are copied, so the last byte stays the NUL written above.
    const size_t length = qMin(static_cast<size_t>(utf8Name.size()), sizeof block.primaryUserName - 1);
    std::memcpy(block.primaryUserName, utf8Name.constData(), length);
}

QByteArray encodeHandshake(const QString &instanceKey, ConnectionKind kind, quint32 instanceNumber)
{
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_6);
        out.setByteOrder(QDataStream::BigEndian);
        out << instanceKey.toLatin1() << static_cast<quint8>(kind) << instanceNumber;
        // The CRC covers every byte streamed so far; the decoder checks it against all but the
        // last two body bytes.
        out << crc16(body.constData(), body.size());
    }
    QByteArray message(handshakeHeaderSize, '\0');
    // For a key "ab" the body is 13 bytes: a 4-byte length and 2 key bytes, 1 kind byte, 4 number
    // bytes and 2 CRC bytes.
    qToBigEndian<quint64>(static_cast<quint64>(body.size()), message.data());
    return message + body;
}

bool decodeHandshakeBody(const QByteArray &body, const QString &instanceKey, HandshakeBody *decoded)
{
    if (body.size() < 2)
        return false;
    HandshakeBody result;
    quint16 crc = 0;
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_5_6);
    in.setByteOrder(QDataStream::BigEndian);
    in >> result.name >> result.kind >> result.instanceNumber >> crc;
    if (in.status() != QDataStream::Ok)
        return false;
    const int nul = result.name.indexOf('\0');
    const QByteArray name = nul < 0 ? result.name : result.name.left(nul);
    if (QString::fromLatin1(name) != instanceKey)
        return false;
    if (crc != crc16(body.constData(), body.size() - 2))
        return false;
    if (decoded)
        *decoded = result;
    return true;
}
