#include "app/quit_signal_watcher.h"

#include "app/core_wiring.h"
#include "base/program_log.h"
#include "platform/quit_requests.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

quit_signal_watcher::quit_signal_watcher(QObject *parent)
    : QObject(parent)
{
    const std::intptr_t handle = platform::install_quit_request_handlers();
    if (handle == -1) {
        write_log(LOG_INFO, QStringLiteral("APP"), QStringLiteral("quit signals not watched"));
        return;
    }
    active = true;
#ifdef Q_OS_WIN
    auto *notifier = new QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(handle), this);
    connect(notifier, &QWinEventNotifier::activated, this, &quit_signal_watcher::take_request);
    // At the end of a Windows session Qt emits aboutToQuit from the WM_ENDSESSION handler and the
    // process is ended as soon as that returns, before any queued quit path runs: the core, the
    // system proxy (only our own setting) and the settings are dealt with right there. After an
    // orderly quit there is nothing left for it to do.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [] { core_wiring::end_with_session(); });
#else
    auto *notifier = new QSocketNotifier(static_cast<qintptr>(handle), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &quit_signal_watcher::take_request);
#endif
}

quit_signal_watcher::~quit_signal_watcher()
{
    platform::quit_request_handled();
}

void quit_signal_watcher::take_request()
{
    const int request = platform::take_quit_request();
    if (request == 0)
        return;
    write_log(LOG_INFO, QStringLiteral("APP"),
              QStringLiteral("quit requested by signal ") + QString::number(request));
    emit quit_requested(request);
}
