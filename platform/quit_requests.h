#pragma once

#include <cstdint>

namespace platform {

// Requests from outside to end the program: SIGTERM, SIGINT and SIGHUP on Unix (a desktop log-out
// sends them, so does Ctrl+C in a terminal); Ctrl+C, Ctrl+Break and the console's close, log-off
// and shut-down events on Windows. Instead of dying on the spot, the program is told through a
// handle its event loop watches, and ends in order from there.
//
// The handlers only write to that handle (a self-pipe on Unix, an event on Windows): nothing else
// is safe inside a signal handler.

// Installs the handlers (once per process; later calls return the same handle) and returns what
// the event loop watches: on Unix the read end of a non-blocking pipe, readable while a request is
// pending; on Windows an event HANDLE, set while a request is pending. -1 on failure.
std::intptr_t install_quit_request_handlers();

// Clears the pending requests and returns the last one (the signal number on Unix, the console
// control event on Windows); 0 when none was pending.
int take_quit_request();

// Tells a Windows console close, log-off or shut-down handler, which holds the process alive
// (bounded, a few seconds) until the program has ended in order, that it may return now. Nothing
// to do on Unix.
void quit_request_handled();

} // namespace platform
