#pragma once

#include <string>

namespace platform {

// The system proxy setting while the client is connected. Only the setting this program applied
// is ever undone: its port is recorded when it is applied (in memory, and through the record store
// below across runs), and a setting that is not a loopback host on that port is the user's own.

// Makes the system proxy direct when it is the setting this program applied (a loopback server on
// the recorded port); a proxy the user set stays as it is, and a log line says so. Afterwards
// nothing of ours is in effect and the record is cleared. Returns the result of the last system
// call (non-zero is success on Windows; 0 success, -1 failure elsewhere); no caller needs it.
int reset_sys_proxy();

// Points the system proxy at host:port (or socks5 at host:socks_port when port is below 1) and
// records that port first. The bypass list keeps the user's entries; localhost, 127.0.0.0/8 and
// ::1 are added where missing (Windows sets "localhost"). With both ports below 1 nothing is
// touched and 0 is returned.
int apply_sys_proxy(const std::string &host, int port, int socks_port);

// Records the port apply_sys_proxy(host, port, socks_port) will record, ahead of it: written while the
// core starts, the record costs the connection no time when the setting follows.
void record_sys_proxy(const std::string &host, int port, int socks_port);

// Loads what apply_sys_proxy() needs of the system (on GNOME the settings schema and the setting
// store's backend, which take a while on their first use in a process) and changes nothing. Run
// while the core starts, so that the setting follows the core's readiness at once.
void warm_up_sys_proxy();

// Whether the system proxy is now on and is the setting this program applied.
bool sys_proxy_is_ours();

// Where the applied port is kept between runs, so that the start-up repair after a crash can tell
// our stale setting from the user's. Both functions may be called from any thread; save(0) means
// nothing of ours is in effect. Without a store only this run's setting is known.
using sys_proxy_port_load = int (*)();
using sys_proxy_port_save = void (*)(int port);
void set_sys_proxy_record(sys_proxy_port_load load, sys_proxy_port_save save);

// Where the system proxy code writes its few log lines (the platform layer knows no program
// log). The sink may be called from any thread; null restores the default, standard error.
using sys_proxy_log_sink = void (*)(const std::string &line);
void set_sys_proxy_log(sys_proxy_log_sink sink);

} // namespace platform
