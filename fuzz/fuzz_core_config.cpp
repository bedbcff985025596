// Feeds arbitrary downloaded text to the core configuration check. It must never crash or hang;
// whatever it accepts must come out with our controller and secret as the only ones, and with
// every proxy still there.
#include "core/clash_config.h"

#include <cstdint>
#include <cstdlib>
#include <yaml-cpp/yaml.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const clash_config config = clash_config::accept(text);
    if (!config.is_accepted())
        return 0;
    if (config.controller_port() < 0 || config.controller_port() > 65535)
        std::abort();
    const QByteArray owned = config.owned_text(45678, QStringLiteral("0123456789abcdef"));
    if (owned.isEmpty())
        return 0; // refused by the caller as "controller cannot be set"
    try {
        const YAML::Node node = YAML::Load(owned.toStdString());
        if (!node.IsMap() || node["external-controller"].as<std::string>() != "127.0.0.1:45678"
            || node["secret"].as<std::string>() != "0123456789abcdef"
            || node["proxies"].size() != config.document()["proxies"].size())
            std::abort();
    } catch (const YAML::Exception &) {
        std::abort();
    }
    return 0;
}
