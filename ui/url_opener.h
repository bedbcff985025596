#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// The one place that hands web addresses to the desktop's browser. Addresses come from the service
// (web site, support chat, payment page), so only http and https are opened: a "file:" or custom
// scheme could otherwise start a program on the user's machine.
namespace url_opener {

// Opens an absolute http or https address; anything else is refused with a log line. Returns
// whether the address was handed on.
bool open(const QString &url);

// Whether open() would hand this address on.
bool is_web_url(const QUrl &url);

// Replaces what receives accepted addresses (the desktop's browser by default); tests record them.
// An empty function restores the default.
using launcher = std::function<bool(const QUrl &)>;
void set_launcher(launcher replacement);

} // namespace url_opener
