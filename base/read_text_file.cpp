/*
 * Decodes the whole file as UTF-8; an unopenable file gives empty text.
 */
#include "base/read_text_file.h"

#include <QFile>

QString read_text_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
