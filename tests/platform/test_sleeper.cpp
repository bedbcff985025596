// A stand-in for a long-running program such as the proxy core, for the process tests: it prints
// "ready" once its signal set-up is done and then waits, bounded, until it is ended.
//   --ignore-term    SIGTERM is ignored, so only a kill ends it
//   --as-uid N       runs as user N (Unix, needs root), to stand for another user's process
//   --seconds N      ends by itself after N seconds (default 60), with status 3
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

int main(int argc, char **argv)
{
    int seconds = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ignore-term") == 0) {
            std::signal(SIGTERM, SIG_IGN);
        } else if (std::strcmp(argv[i], "--as-uid") == 0 && i + 1 < argc) {
            const int uid = std::atoi(argv[++i]);
#ifndef _WIN32
            if (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0) {
                std::perror("setuid");
                return 2;
            }
#else
            (void)uid;
            return 2;
#endif
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (int tick = 0; tick < seconds * 10; ++tick)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 3;
}
