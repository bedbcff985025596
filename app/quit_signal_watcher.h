#pragma once

#include <QObject>

// Brings the operating system's requests to end the program (SIGTERM, SIGINT, SIGHUP; console
// control events on Windows) to the GUI thread as an ordinary signal, so they take the same
// orderly way out as the tray's quit action instead of ending the process on the spot. On Windows
// it also clears the system proxy when the session ends. Needs the application object.
class quit_signal_watcher : public QObject {
    Q_OBJECT
public:
    explicit quit_signal_watcher(QObject *parent = nullptr);
    // A Windows console handler waits for the program to finish ending; this lets it go.
    ~quit_signal_watcher() override;

    // False when the handlers could not be installed (the default handling then stays).
    bool is_active() const { return active; }

signals:
    // Emitted on the watcher's thread once per batch of requests; `request` is the signal number
    // (or the console control event on Windows).
    void quit_requested(int request);

private:
    void take_request();

    bool active = false;
};
