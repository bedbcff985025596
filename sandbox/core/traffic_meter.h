#pragma once

#include <atomic>
#include <cstdint>

// Bytes relayed since start, in both directions. Readers take differences between two samples,
// so any number of /traffic streams can run side by side.
struct traffic_meter {
    std::atomic<std::uint64_t> up { 0 }; // client to destination
    std::atomic<std::uint64_t> down { 0 }; // destination to client
};
