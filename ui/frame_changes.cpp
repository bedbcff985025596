#include "ui/frame_changes.h"

#include <algorithm>
#include <cstring>

namespace {

// Unchanged pixels shorter than this between two changed ones are copied along: a run costs as much
// memory as two pixels, and one copy is cheaper than two.
constexpr int joined_gap = 4;

} // namespace

frame_changes frame_changes::between(const QImage &from, const QImage &to)
{
    frame_changes changes;
    const int width = to.width();
    for (int y = 0; y < to.height(); ++y) {
        const auto *old_line = reinterpret_cast<const QRgb *>(from.constScanLine(y));
        const auto *new_line = reinterpret_cast<const QRgb *>(to.constScanLine(y));
        int x = 0;
        while (x < width) {
            if (old_line[x] == new_line[x]) {
                ++x;
                continue;
            }
            const int start = x;
            int last_changed = x;
            for (int next = x + 1; next < width && next - last_changed <= joined_gap; ++next) {
                if (old_line[next] != new_line[next])
                    last_changed = next;
            }
            const int length = last_changed - start + 1;
            changes.runs.push_back({ std::uint16_t(start), std::uint16_t(y), std::uint32_t(length) });
            changes.pixels.insert(changes.pixels.end(), new_line + start, new_line + start + length);
            x = last_changed + 1;
        }
    }
    changes.runs.shrink_to_fit();
    changes.pixels.shrink_to_fit();
    return changes;
}

void frame_changes::apply_to(QImage &frame) const
{
    const QRgb *source = pixels.data();
    for (const run &each : runs) {
        std::memcpy(reinterpret_cast<QRgb *>(frame.scanLine(each.y)) + each.x, source,
                    each.length * sizeof(QRgb));
        source += each.length;
    }
}

std::size_t frame_changes::bytes() const
{
    return runs.capacity() * sizeof(run) + pixels.capacity() * sizeof(QRgb);
}
