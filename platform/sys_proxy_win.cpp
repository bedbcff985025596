#include "platform/proxy_server_text.h"
#include "platform/sys_proxy.h"
#include "platform/sys_proxy_log.h"
#include "platform/sys_proxy_ownership.h"
#include "platform/sys_proxy_record.h"

#include <mutex>
#include <string>
#include <windows.h>
#include <wininet.h>

namespace platform {

static_assert(INTERNET_OPTION_PER_CONNECTION_OPTION == 75, "WinINet option value");
static_assert(INTERNET_OPTION_SETTINGS_CHANGED == 39, "WinINet option value");
static_assert(INTERNET_OPTION_REFRESH == 37, "WinINet option value");
static_assert(INTERNET_PER_CONN_FLAGS == 1 && INTERNET_PER_CONN_PROXY_SERVER == 2
                  && INTERNET_PER_CONN_PROXY_BYPASS == 3,
              "WinINet per-connection option ids");
static_assert(PROXY_TYPE_DIRECT == 1 && PROXY_TYPE_PROXY == 2, "WinINet proxy flags");
#if defined(_WIN64)
// The list's size field must hold the size of the list structure itself.
static_assert(sizeof(INTERNET_PER_CONN_OPTION_LIST) == 32, "option list layout on x64");
static_assert(sizeof(INTERNET_PER_CONN_OPTION_LISTW) == 32, "option list layout on x64");
#endif

namespace {

// One caller at a time: a reset decides whether the setting is ours and clears it in one step.
std::mutex settings_mutex;

std::wstring to_utf16(const std::string &text)
{
    if (text.empty())
        return {};
    const int length
        = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], length);
    return out;
}

// Sets the options on the default connection (null name, the LAN settings), then tells running
// programs that the setting changed. The result is that of setting the options: the two notices are a
// courtesy to other programs (Wine, for one, does not know the refresh notice) and change nothing stored.
int set_options(INTERNET_PER_CONN_OPTIONW *options, DWORD count)
{
    INTERNET_PER_CONN_OPTION_LISTW list {};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr;
    list.dwOptionCount = count;
    list.dwOptionError = 0;
    list.pOptions = options;
    const BOOL set = InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list);
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
    return set ? 1 : 0;
}

std::string to_utf8(const wchar_t *text)
{
    if (!text || !*text)
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
    if (!out.empty())
        out.pop_back(); // the terminating NUL counted by -1
    return out;
}

struct current_setting {
    bool read = false;
    DWORD flags = 0;
    std::string server;
};

// The flags and server text of the default connection.
current_setting read_setting()
{
    INTERNET_PER_CONN_OPTIONW options[2] {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    INTERNET_PER_CONN_OPTION_LISTW list {};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr;
    list.dwOptionCount = 2;
    list.pOptions = options;
    DWORD size = sizeof list;
    current_setting setting;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size))
        return setting;
    setting.read = true;
    setting.flags = options[0].Value.dwValue;
    setting.server = to_utf8(options[1].Value.pszValue);
    // WinINet allocates the returned text; the caller frees it.
    if (options[1].Value.pszValue)
        GlobalFree(options[1].Value.pszValue);
    return setting;
}

bool is_ours(const current_setting &setting, int port)
{
    return setting.read && (setting.flags & PROXY_TYPE_PROXY)
        && servers_are_ours(parse_proxy_servers(setting.server), port);
}

} // namespace

int reset_sys_proxy()
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    const current_setting setting = read_setting();
    const int port = recorded_proxy_port();
    record_proxy_port(0);
    if (!(setting.flags & PROXY_TYPE_PROXY) && setting.read)
        return 1; // already direct, or the user's automatic configuration: nothing of ours
    if (!is_ours(setting, port)) {
        // Also an automatic configuration script or detection the user chose stays untouched.
        sys_proxy_write_log("system proxy (" + setting.server + ") is not the core's setting, left as it is");
        return 1;
    }
    INTERNET_PER_CONN_OPTIONW options[1] {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[0].Value.dwValue = PROXY_TYPE_DIRECT;
    return set_options(options, 1);
}

int apply_sys_proxy(const std::string &host, int port, int socks_port)
{
    const proxy_endpoint endpoint = choose_proxy_endpoint(host, port, socks_port);
    if (endpoint.kind == proxy_endpoint::none)
        return 0;
    std::lock_guard<std::mutex> lock(settings_mutex);
    // Recorded before the setting is written, so a crash in between never leaves our setting
    // without a record.
    record_proxy_port(endpoint.port);
    // The system copies both texts during the call; they only need to outlive it.
    std::wstring server = to_utf16(proxy_server_text(host, port, socks_port));
    std::wstring bypass = L"localhost";
    INTERNET_PER_CONN_OPTIONW options[3] {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[0].Value.dwValue = PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[1].Value.pszValue = &server[0];
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[2].Value.pszValue = &bypass[0];
    return set_options(options, 3);
}

// WinINet is linked in and needs nothing loaded ahead.
void warm_up_sys_proxy() { }

bool sys_proxy_is_ours()
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    return is_ours(read_setting(), recorded_proxy_port());
}

} // namespace platform
