#pragma once

#include <QString>

// The port of the system proxy setting the client applied, kept in the settings file under
// "sys_proxy_port" (0 or absent: none of ours in effect), so that a start after a crash can tell
// the client's stale setting from a proxy the user set. Written through at once, since the point
// is to survive a process that is killed. Both are safe on any thread.
int load_sys_proxy_port();
// The settings key, for a record that writes the port together with other keys in one flush.
QString sys_proxy_port_key();
void save_sys_proxy_port(int port);
