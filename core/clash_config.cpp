#include "core/clash_config.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

const char *const controller_key = "external-controller";
const char *const secret_key = "secret";

// A top-level key line of a block mapping: the key at column 0, plain or quoted.
bool is_top_level_key(const QByteArray &line, const QByteArray &key)
{
    for (const QByteArray &form : { key, QByteArray('"' + key + '"'), QByteArray('\'' + key + '\'') }) {
        if (!line.startsWith(form))
            continue;
        const QByteArray rest = line.mid(form.size()).trimmed();
        if (rest.startsWith(':'))
            return true;
    }
    return false;
}

// The downloaded text without its top-level controller and secret entries (and the indented
// lines that continue them), so that ours can be appended without a duplicate key.
QByteArray without_owned_keys(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() + 128);
    bool dropping = false;
    for (const QByteArray &line : text.split('\n')) {
        const bool continues = !line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t');
        if (dropping && (continues || line.trimmed().isEmpty()))
            continue;
        dropping = is_top_level_key(line, controller_key) || is_top_level_key(line, secret_key);
        if (dropping)
            continue;
        out += line;
        out += '\n';
    }
    return out;
}

std::string scalar_or_empty(const YAML::Node &node)
{
    try {
        return node && node.IsScalar() ? node.Scalar() : std::string();
    } catch (const YAML::Exception &) {
        return {};
    }
}

// The text reads back with our controller and secret and the same number of proxies.
bool reads_back(const QByteArray &text, const std::string &controller, const std::string &secret,
                std::size_t proxies)
{
    try {
        const YAML::Node node = YAML::Load(text.toStdString());
        return node.IsMap() && scalar_or_empty(node[controller_key]) == controller
            && scalar_or_empty(node[secret_key]) == secret && node["proxies"].IsSequence()
            && node["proxies"].size() == proxies;
    } catch (const YAML::Exception &) {
        return false;
    }
}

} // namespace

clash_config clash_config::accept(const QByteArray &bytes)
{
    clash_config config;
    if (bytes.isEmpty()) {
        config._refusal = QStringLiteral("empty");
        return config;
    }
    if (bytes.size() > max_size) {
        config._refusal = QStringLiteral("larger than %1 bytes").arg(max_size);
        return config;
    }
    // JSON is YAML: the service's error envelope would otherwise pass as a mapping.
    const QJsonDocument json = QJsonDocument::fromJson(bytes);
    if (json.isObject()
        && (json.object().contains(QStringLiteral("code"))
            || json.object().contains(QStringLiteral("msg")))) {
        config._refusal = QStringLiteral("a service reply, not a configuration");
        return config;
    }
    try {
        config._document = YAML::Load(bytes.toStdString());
    } catch (const YAML::Exception &error) {
        // Line and column only, never the text (it holds the lines' passwords).
        config._refusal = QStringLiteral("not YAML: ") + QString::fromStdString(error.msg)
            + QStringLiteral(" at line ") + QString::number(error.mark.line + 1);
        return config;
    }
    if (!config._document.IsMap()) {
        config._refusal = QStringLiteral("not a YAML mapping");
        return config;
    }
    const YAML::Node proxies = config._document["proxies"];
    if (!proxies.IsSequence() || proxies.size() == 0) {
        config._refusal = QStringLiteral("no proxies");
        return config;
    }
    config._bytes = bytes;
    config._refusal.clear();
    return config;
}

int clash_config::controller_port() const
{
    const QString address = QString::fromStdString(scalar_or_empty(_document[controller_key])).trimmed();
    static const QRegularExpression host_and_port(QStringLiteral("^(.*):([0-9]{1,5})$"));
    const QRegularExpressionMatch match = host_and_port.match(address);
    if (!match.hasMatch())
        return 0;
    const int port = match.captured(2).toInt();
    return port >= 1 && port <= 65535 ? port : 0;
}

QByteArray clash_config::owned_text(int port, const QString &secret) const
{
    if (!is_accepted())
        return {};
    const std::string controller = "127.0.0.1:" + std::to_string(port);
    const std::string secret_text = secret.toStdString();
    const std::size_t proxies = _document["proxies"].size();

    // Appended to the downloaded text, which keeps every other byte of it as it was.
    QByteArray text = without_owned_keys(_bytes);
    text += QByteArray(controller_key) + ": '" + QByteArray::fromStdString(controller) + "'\n";
    text += QByteArray(secret_key) + ": '" + secret.toUtf8() + "'\n";
    if (reads_back(text, controller, secret_text, proxies))
        return text;

    // A flow-style mapping or a document with an end marker: written out anew from the parsed
    // document instead, which keeps every value but not the layout.
    YAML::Node copy = YAML::Clone(_document);
    copy[controller_key] = controller;
    copy[secret_key] = secret_text;
    YAML::Emitter out;
    out << copy;
    text = QByteArray(out.c_str());
    text += '\n';
    return out.good() && reads_back(text, controller, secret_text, proxies) ? text : QByteArray();
}

QString clash_config::make_secret()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}
