#pragma once

#include <QtGlobal>

// The id of the running core, kept in the settings file under "clash_pid" so that the next run can
// end a core that a killed client left behind (0 or absent: none). Written through at once, since
// the point is to survive a process that is killed. Safe on any thread: each call works on a
// settings object of its own for the same file, under one lock.
//
// A write may be made on another thread than the one that decided it (the id of a starting core is
// written by the worker while the core comes up). So each write carries a ticket taken when it was
// decided, and a write whose ticket is older than the last one written is dropped: a late write
// never brings back an id that a later decision cleared.
quint64 take_core_pid_ticket();
// False when the settings file could not be written; the first such failure is logged.
bool save_core_pid(qint64 pid, quint64 ticket);
qint64 load_core_pid();
// For a core that has just started: its id and the port the system proxy will be set to (see
// sys_proxy_port_record.h; below 1 leaves that record as it is) in one write of the file, where
// each write is a flush.
bool save_started_core(qint64 pid, quint64 ticket, int proxy_port);
