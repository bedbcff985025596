// Driver that links the Windows side of the platform layer, so the mingw-w64 build proves it
// compiles and links. Run on Windows it prints what each facility answers; with the argument
// "proxy PORT" it points the system proxy at 127.0.0.1:PORT, with "direct" it makes it direct, with
// "end PROGRAM" it ends the current user's processes running PROGRAM.
#include "platform/process.h"
#include "platform/program_processes.h"
#include "platform/proxy_server_text.h"
#include "platform/quit_requests.h"
#include "platform/sys_proxy.h"
#include "platform/user_name.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    std::printf("user: %s\n", platform::current_user_name().c_str());
    std::printf("self exists: %d\n", platform::process_exists(1) ? 1 : 0);
    std::printf("image of 4: %s\n", platform::process_image_path(4).c_str());
    std::printf("quit handle: %lld\n", static_cast<long long>(platform::install_quit_request_handlers()));
    std::printf("pending quit: %d\n", platform::take_quit_request());
    platform::quit_request_handled();
    if (argc >= 3 && std::strcmp(argv[1], "end") == 0) {
        for (const platform::ended_process &ended : platform::end_own_processes(argv[2], 3000))
            std::printf("ended %lld: %d\n", static_cast<long long>(ended.pid), int(ended.outcome));
    }
    if (argc >= 3 && std::strcmp(argv[1], "proxy") == 0) {
        const int port = std::atoi(argv[2]);
        std::printf("server text: %s\n", platform::proxy_server_text("127.0.0.1", port, 0).c_str());
        std::printf("apply: %d\n", platform::apply_sys_proxy("127.0.0.1", port, 0));
    } else if (argc >= 2 && std::strcmp(argv[1], "direct") == 0) {
        std::printf("ours: %d\n", platform::sys_proxy_is_ours() ? 1 : 0);
        std::printf("reset: %d\n", platform::reset_sys_proxy());
    }
    return 0;
}
