#include "sandbox/service/form_data.h"

namespace form_data {

namespace {

// Keeps a %00 as a NUL character (QString::fromUtf8 of a whole QByteArray would stop there), so
// the request can be refused instead of read as a shorter value.
QString decoded(const QByteArray &raw)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(raw);
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

} // namespace

form_fields parse(const QByteArray &encoded, form_fields fields)
{
    for (const QByteArray &pair : encoded.split('&')) {
        if (pair.isEmpty())
            continue;
        const int eq = pair.indexOf('=');
        const QByteArray raw_key = eq < 0 ? pair : pair.left(eq);
        const QByteArray raw_value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        const QString key = decoded(raw_key);
        if (key.isEmpty() || fields.contains(key))
            continue;
        fields.insert(key, decoded(raw_value));
    }
    return fields;
}

std::string normalised_path(const std::string &path)
{
    std::string out;
    out.reserve(path.size() + 1);
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/')
            continue;
        if (out.empty() && c != '/')
            out.push_back('/');
        out.push_back(c);
    }
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    if (out.empty())
        out = "/";
    return out;
}

} // namespace form_data
