#pragma once

#include <functional>

class QObject;

// The one way a program ends with the core: the core is stopped at once (the system proxy clear
// goes to the worker first) and `then` runs once no core runs and the worker has cleared the
// system proxy - at once when no core was running, or the core manager was never made. `then`
// runs on the GUI thread, at most once, and not at all when `context` is gone by then.
void when_core_settled(QObject *context, std::function<void()> then);

// The orderly end of the program, whoever asks for it (the tray's "退出", a quit signal from the
// system): the event loop ends only once no core runs and the system proxy is cleared.
void quit_when_core_settled();
