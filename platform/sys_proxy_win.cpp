#include "platform/proxy_server_text.h"
#include "platform/sys_proxy.h"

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
// programs that the setting changed. Only the result of the last call is returned.
int set_options(INTERNET_PER_CONN_OPTIONW *options, DWORD count)
{
    INTERNET_PER_CONN_OPTION_LISTW list {};
    list.dwSize = sizeof list;
    list.pszConnection = nullptr;
    list.dwOptionCount = count;
    list.dwOptionError = 0;
    list.pOptions = options;
    InternetSetOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list);
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    return InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

} // namespace

int reset_sys_proxy()
{
    INTERNET_PER_CONN_OPTIONW options[1] {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[0].Value.dwValue = PROXY_TYPE_DIRECT;
    return set_options(options, 1);
}

int apply_sys_proxy(const std::string &host, int port, int socks_port)
{
    if (port < 1 && socks_port < 1)
        return 0;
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

} // namespace platform
