#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>

// The shared memory block through which instances of one key find the primary. Every build of
// the program reads and writes it, so the layout is fixed (machine byte order).
struct InstanceBlock {
    quint8 hasPrimary;
    quint8 padding1[3];
    quint32 secondaryCount;
    qint64 primaryProcessId; // -1 when none
    char primaryUserName[128]; // NUL-terminated UTF-8
    quint16 checksum; // blockCrc over the bytes before it
    quint8 padding2[6];
};

static_assert(sizeof(InstanceBlock) == 152, "InstanceBlock must stay 152 bytes");
static_assert(offsetof(InstanceBlock, hasPrimary) == 0, "InstanceBlock layout");
static_assert(offsetof(InstanceBlock, secondaryCount) == 4, "InstanceBlock layout");
static_assert(offsetof(InstanceBlock, primaryProcessId) == 8, "InstanceBlock layout");
static_assert(offsetof(InstanceBlock, primaryUserName) == 16, "InstanceBlock layout");
static_assert(offsetof(InstanceBlock, checksum) == 144, "InstanceBlock layout");

constexpr int instanceBlockCrcSpan = offsetof(InstanceBlock, checksum);

// CRC-16/X-25 (ISO 3309) as qChecksum computes it; also guards the handshake body.
quint16 crc16(const char *data, int length);
quint16 blockCrc(const InstanceBlock &block);
bool blockConsistent(const InstanceBlock &block);
void resetBlock(InstanceBlock &block);
// Copies at most 127 bytes of the UTF-8 name and always terminates it.
void setPrimaryUserName(InstanceBlock &block, const QByteArray &utf8Name);

enum ConnectionKind : quint8 {
    KindInvalid = 0,
    KindNewInstance = 1,
    KindSecondary = 2,
    KindReconnect = 3,
};

enum ConnectionStage : quint8 {
    AwaitHeader = 0,
    AwaitBody = 1,
    Connected = 2,
};

struct PeerInfo {
    quint64 bodyLength = 0;
    quint32 instanceNumber = 0;
    ConnectionStage stage = AwaitHeader;
};

// Length of the handshake header: the body length as a big-endian 64-bit integer.
constexpr int handshakeHeaderSize = 8;
// A genuine body is 55 bytes; anything announcing far more is not one of ours.
constexpr quint64 handshakeBodyLimit = 4096;

// Header and body as a connecting instance writes them.
QByteArray encodeHandshake(const QString &instanceKey, ConnectionKind kind, quint32 instanceNumber);

struct HandshakeBody {
    QByteArray name;
    quint8 kind = KindInvalid;
    quint32 instanceNumber = 0;
};

// Decodes a body; false on a stream error, a key other than `instanceKey` or a CRC mismatch.
bool decodeHandshakeBody(const QByteArray &body, const QString &instanceKey, HandshakeBody *decoded);
