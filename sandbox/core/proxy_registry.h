#pragma once

#include "sandbox/core/core_config.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// The proxies and groups the controller shows: DIRECT, REJECT, the configuration's proxies
// and groups, and the built-in Selector GLOBAL. Selections of Selectors can change at run
// time and are kept in a small file in the core's folder, so they survive a restart.
// Thread-safe: the controller answers on several threads.
class proxy_registry {
public:
    enum class select_result { done, unknown_group, not_selector, unknown_member };

    struct entry {
        std::string name;
        std::string type; // "Direct", "Reject", "Selector", "Shadowsocks", ...
        bool udp = false;
        std::vector<std::string> members; // groups only
        std::string now; // groups only: the member in use
    };

    proxy_registry(const core_config &cfg, std::string cache_path);

    // Applies the selections stored by an earlier run; members that no longer exist are skipped.
    void restore();

    std::vector<entry> all() const;
    bool find(const std::string &name, entry *out) const;
    select_result select(const std::string &group, const std::string &member);

    // The name of the plain proxy a connection would use through this entry, after following
    // the groups' selections ("DIRECT" for DIRECT).
    std::string resolve(const std::string &name) const;

private:
    bool save_locked() const;

    mutable std::mutex lock;
    std::vector<entry> entries; // display order
    std::map<std::string, size_t> index;
    std::string cache_path;
};
