// The client's start as far as the main window, for tst_fault_settings: in the folders its
// environment names, with an optional limit on the size of files it writes (a full disk), it opens
// the window, says which view the saved session gave, saves the session once more and ends.
//   settings_fault_peer [--file-size-limit BYTES]

#include "app/TervanApplication.h"
#include "model/app_data.h"
#include "storage/app_settings.h"
#include "ui/KyMainCommonMenu.h"
#include "ui/MainWindow.h"

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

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
