#pragma once

#include <QString>

class QLabel;

// How a line's delay reads and which colour class it gets: a measured figure replaces the
// subscription's, a failed test reads "超时", and without a measurement the subscription's stands.
namespace latency_display {

// measured: a line_latency result (ms > 0, line_latency::failed or line_latency::not_measured).
QString text(int measured, int subscription_ms);
// "fast" below 150 ms, "medium" below 400 ms, "slow" otherwise or failed; empty when not measured.
QString grade(int measured);
// Text and the "latency" property that the style sheets colour by.
void apply(QLabel *label, int measured, int subscription_ms);

} // namespace latency_display
