#include "sandbox/core/core_config.h"

#include <cstdint>
#include <cstdlib>
#include <set>

// The sandbox core's config.yaml: any text gives a configuration or an error, never a crash,
// and an accepted configuration only names members that exist.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    core_log::set_threshold(core_log::level::silent);
    std::string error;
    const auto cfg = parse_core_config(std::string(reinterpret_cast<const char *>(data), size), &error);
    if (!cfg) {
        if (error.empty())
            std::abort();
        return 0;
    }
    std::set<std::string> names { "DIRECT", "REJECT" };
    for (const auto &p : cfg->proxies)
        names.insert(p.name);
    for (const auto &g : cfg->groups)
        names.insert(g.name);
    for (const auto &g : cfg->groups) {
        for (const auto &m : g.members) {
            if (!names.count(m))
                std::abort();
        }
    }
    return 0;
}
