// The client's start as far as the main window, for tst_fault_settings: in the folders its
// environment names, with an optional limit on the size of files it writes (a full disk), it opens
// the window, says which view the saved session gave, saves the session once more and ends.
//   settings_fault_peer [--file-size-limit BYTES] [--without-file-override]
// --without-file-override drops the superuser's power to write files whatever their mode, so a
// read-only file is read-only to a test that runs as root too.

#include "app/TervanApplication.h"
#include "model/app_data.h"
#include "storage/app_settings.h"
#include "ui/KyMainCommonMenu.h"
#include "ui/MainWindow.h"

#include <csignal>
#include <cstdio>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool drop_file_override()
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER }) {
        const __u32 bit = __u32(1) << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--file-size-limit") == 0) {
            // A write past the limit fails with EFBIG instead of ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit { rlim_t(atol(argv[i + 1])), rlim_t(atol(argv[i + 1])) };
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--without-file-override") == 0 && !drop_file_override()) {
            std::printf("cannot drop the file override\n");
            return 77;
        }
    }
    TervanApplication app(argc, argv);
    app.open_main_window();
    const bool logged_in = app.main_window->findChild<KyMainCommonMenu *>()->isVisible();
    std::printf("view: %s\n", logged_in ? "logged_in" : "logged_out");
    std::printf("session cookies: %d\n", int(app_data::instance().cookie.cookies().size()));
    // What every login does: the session goes to the settings file.
    app_data::instance().cookie.save_cookie();
    std::fflush(stdout);
    return 0;
}
