#pragma once

#include <QString>

// What this build is: channel, version, the git state of its sources and when it was compiled.
// All of it comes from the build itself, not from constants in the code.
namespace build_info {

QString channel();
QString version();
QString git_description(); // "branch:commit date hash"
QString build_time(); // compile date and time in Qt's text date format

// Parses the compiler's __DATE__ and __TIME__ ("Nov 10 2020", "18:26:30"; a day below 10 comes
// space-padded, "Nov  3 2020") into Qt's text date format; empty when they do not parse.
QString format_build_time(const QString &date, const QString &time);

// The about text: "构建渠道: …\n版本号: …\nGit: …\n构建时间: …".
QString about_text();

} // namespace build_info
