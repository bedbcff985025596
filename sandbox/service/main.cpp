/*
 * Starts the sandbox service: it parses the command-line options, opens the store at the database
 * path, binds the server and runs it until SIGINT or SIGTERM arrives or run returns by itself. The
 * exit status is 2 for bad arguments, 1 when the store cannot be opened or the server cannot bind,
 * and 0 otherwise.
 */
#include "sandbox/service/service_options.h"
#include "sandbox/service/service_server.h"
#include "sandbox/service/service_store.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    service_options options;
    QString error;
    if (!service_options_parser::parse(args, &options, &error)) {
        std::fprintf(stderr, "tervan-sandbox-service: %s\n%s", error.toUtf8().constData(),
                     service_options_parser::usage().toUtf8().constData());
        return 2;
    }
    if (options.help) {
        std::printf("%s", service_options_parser::usage().toUtf8().constData());
        return 0;
    }

    // The database's directory is created first, so a path in a directory that does not yet exist
    // can still be opened.
    QDir().mkpath(QFileInfo(options.db_path).absolutePath());
    service_store store;
    if (!store.open(options.db_path, &error)) {
        std::fprintf(stderr, "tervan-sandbox-service: %s\n", error.toUtf8().constData());
        return 1;
    }

    // SIGINT and SIGTERM are taken by one waiting thread, so the server stops cleanly between requests.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // The mask is set before the server and the waiter thread exist, because new threads inherit
    // it. A thread started earlier could still take the signal and end the process by its default
    // action.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    service_server server(store, options.server);
    if (!server.bind(&error)) {
        std::fprintf(stderr, "tervan-sandbox-service: %s\n", error.toUtf8().constData());
        return 1;
    }
    std::thread waiter([&server, &stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server.stop();
    });

    std::printf("tervan-sandbox-service: listening on %s/ (database %s)\n",
                server.base_url().toUtf8().constData(), options.db_path.toUtf8().constData());
    std::printf("tervan-sandbox-service: codes appear here and on %s/sandbox/outbox\n",
                server.base_url().toUtf8().constData());
    std::fflush(stdout);
    server.run();

    // The server may also end on its own; wake the waiter so it can be joined.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    std::printf("tervan-sandbox-service: stopped\n");
    return 0;
}
