/*
 * Derives PBKDF2-HMAC-SHA256 keys and makes and checks password records. make draws a random salt
 * and writes the record in the format the header gives. verify parses a record and recomputes the
 * key with the stored salt and iteration count.
 */
#include "sandbox/service/password_hash.h"

#include <QCryptographicHash>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace password_hash {

namespace {

constexpr int iterations_default = 4096;
constexpr int key_length = 32;

bool equal_in_constant_time(const QByteArray &a, const QByteArray &b)
{
    // Every byte is compared, so the running time does not depend on where the first mismatch
    // lies.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QByteArray pbkdf2_sha256(const QByteArray &password, const QByteArray &salt, int iterations, int length)
{
    QByteArray key;
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    // Each pass produces one 32-byte SHA-256 block for the big-endian block index. With key_length
    // 32 one pass is enough, and left() trims any surplus from the last block.
    for (quint32 block = 1; key.size() < length; ++block) {
        QByteArray index(4, '\0');
        index[0] = static_cast<char>((block >> 24) & 0xff);
        index[1] = static_cast<char>((block >> 16) & 0xff);
        index[2] = static_cast<char>((block >> 8) & 0xff);
        index[3] = static_cast<char>(block & 0xff);
        // reset clears the data but keeps the password as the key, so one mac serves every HMAC
        // round.
        mac.reset();
        mac.addData(salt);
        mac.addData(index);
        QByteArray u = mac.result();
        QByteArray t = u;
        // Each round hashes the previous output and folds it into t by XOR.
        for (int i = 1; i < iterations; ++i) {
            mac.reset();
            mac.addData(u);
            u = mac.result();
            for (int j = 0; j < t.size(); ++j)
                t[j] = static_cast<char>(t[j] ^ u[j]);
        }
        key += t;
    }
    return key.left(length);
}

QByteArray make(const QString &password)
{
    QByteArray salt(16, '\0');
    for (char &c : salt)
        c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    const QByteArray key = pbkdf2_sha256(password.toUtf8(), salt, iterations_default, key_length);
    return "pbkdf2-sha256$" + QByteArray::number(iterations_default) + '$' + salt.toHex() + '$' + key.toHex();
}

bool verify(const QString &password, const QByteArray &record)
{
    const QList<QByteArray> parts = record.split('$');
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256")
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The count is capped at one million, so a record cannot demand unbounded work.
    if (!ok || iterations < 1 || iterations > 1000000)
        return false;
    const QByteArray expected = QByteArray::fromHex(parts[3]);
    if (expected.isEmpty())
        return false;
    const QByteArray key
        = pbkdf2_sha256(password.toUtf8(), QByteArray::fromHex(parts[2]), iterations, expected.size());
    return equal_in_constant_time(key, expected);
}

} // namespace password_hash
