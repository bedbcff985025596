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
        if (line.startsWith(form) && line.mid(form.size()).trimmed().startsWith(':'))
            return true;
    }
    return false;
}

// The value of a one-line "key: value" entry: comment dropped, quotes removed.
QByteArray one_line_value(const QByteArray &line)
{
    QByteArray value = line.mid(line.indexOf(':') + 1);
    const int comment = value.indexOf(" #");
    if (comment >= 0)
        value.truncate(comment);
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

// The downloaded text without its top-level controller and secret entries (and the indented
// lines that continue them), so that ours can be appended without a duplicate key.
QByteArray without_owned_keys(const QByteArray &text, QByteArray *controller)
{
    QByteArray out;
    out.reserve(text.size() + 128);
    bool dropping = false;
    for (const QByteArray &line : text.split('\n')) {
        const bool continues = !line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t');
        if (dropping && (continues || line.trimmed().isEmpty()))
            continue;
        const bool is_controller = is_top_level_key(line, controller_key);
        dropping = is_controller || is_top_level_key(line, secret_key);
        if (is_controller)
            *controller = one_line_value(line);
        if (dropping)
            continue;
        out += line;
        out += '\n';
    }
    return out;
}

QByteArray owned_lines(const std::string &controller, const QByteArray &secret)
{
    return QByteArray(controller_key) + ": '" + QByteArray::fromStdString(controller) + "'\n"
        + QByteArray(secret_key) + ": '" + secret + "'\n";
}

int port_of(const QString &address)
{
    static const QRegularExpression host_and_port(QStringLiteral("^(.*):([0-9]{1,5})$"));
    const QRegularExpressionMatch match = host_and_port.match(address.trimmed());
    if (!match.hasMatch())
        return 0;
    const int port = match.captured(2).toInt();
    return port >= 1 && port <= 65535 ? port : 0;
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

    // The usual block mapping is parsed once, already with our two keys appended in place of its
    // own: when that reads back as intended, the appended lines are proven to be top-level keys
    // and owned_text() only swaps their values. Anything else is parsed as it came.
    QByteArray controller;
    config._stripped = without_owned_keys(bytes, &controller);
    try {
        const std::string probe_controller = "127.0.0.1:1";
        const YAML::Node probe
            = YAML::Load(QByteArray(config._stripped + owned_lines(probe_controller, "0")).toStdString());
        if (probe.IsMap() && scalar_or_empty(probe[controller_key]) == probe_controller
            && scalar_or_empty(probe[secret_key]) == "0") {
            config._document = probe;
            config._in_place = true;
            config._controller_port = port_of(QString::fromUtf8(controller));
        }
    } catch (const YAML::Exception &) {
    }
    if (!config._in_place) {
        config._stripped.clear();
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
        config._controller_port
            = port_of(QString::fromStdString(scalar_or_empty(config._document[controller_key])));
    }
    const YAML::Node proxies = config._document["proxies"];
    if (!proxies.IsSequence() || proxies.size() == 0) {
        config._refusal = QStringLiteral("no proxies");
        return config;
    }
    config._refusal.clear();
    return config;
}

QByteArray clash_config::owned_text(int port, const QString &secret) const
{
    if (!is_accepted())
        return {};
    const std::string controller = "127.0.0.1:" + std::to_string(port);
    // Digits, dots, a colon and hex digits: single-quoted scalars that cannot change the structure.
    if (_in_place)
        return _stripped + owned_lines(controller, secret.toLatin1());

    // A flow-style mapping or a document with an end marker: written out anew from the parsed
    // document instead, which keeps every value but not the layout.
    YAML::Node copy = YAML::Clone(_document);
    copy[controller_key] = controller;
    copy[secret_key] = secret.toStdString();
    YAML::Emitter out;
    out << copy;
    QByteArray text(out.c_str());
    text += '\n';
    return out.good() && reads_back(text, controller, secret.toStdString(), _document["proxies"].size())
        ? text
        : QByteArray();
}

QString clash_config::make_secret()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}
