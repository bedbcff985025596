#pragma once

#include <QByteArray>

class QWidget;

// Measurements and inputs shared by the benchmark programs.
namespace bench_support {

// The decoded subscription text as the service sends it: two header lines, then `count` ssr:// links.
// With a country every line is in it; otherwise lines spread over five countries.
QByteArray subscription_text(int count, const char *country = nullptr);

double peak_memory_mb(); // VmHWM
double resident_memory_mb(); // VmRSS
double process_cpu_seconds(); // user + system time of this process

// A left click in the middle of the widget, as the window system delivers it.
void click(QWidget *widget);

} // namespace bench_support
