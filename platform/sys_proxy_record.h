#pragma once
// Internal to the system proxy code of this folder: the port of the setting this program applied.
namespace platform {

// The recorded port: this run's, else the store's (read once), else 0.
int recorded_proxy_port();

// Remembers `port` (0: nothing of ours is in effect) in memory and in the store, if one is set.
void record_proxy_port(int port);

} // namespace platform
