#pragma once

#include <QByteArray>
#include <QString>

// Salted PBKDF2-HMAC-SHA256 password records: "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>".
namespace password_hash {

QByteArray make(const QString &password);
bool verify(const QString &password, const QByteArray &record);
QByteArray pbkdf2_sha256(const QByteArray &password, const QByteArray &salt, int iterations, int key_length);

} // namespace password_hash
