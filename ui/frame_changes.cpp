#include "ui/frame_changes.h"

#include <algorithm>
#include <cstring>

namespace {

// Unchanged pixels shorter than this between two changed ones are copied along: a run costs as much
// memory as two pixels, and one copy is cheaper than two.
constexpr int joined_gap = 4;
// The changed area is kept in squares of this side: coarse enough for a region of a few rectangles
// (each is a separate copy to the screen), fine enough to leave out what lies over a still part.
constexpr int tile = 16;

} // namespace

frame_changes frame_changes::between(const QImage &from, const QImage &to)
{
    frame_changes changes;
    const int width = to.width();
    const int tiles_across = (width + tile - 1) / tile;
    const int tiles_down = (to.height() + tile - 1) / tile;
    std::vector<bool> touched(std::size_t(tiles_across) * std::size_t(tiles_down), false);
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
            for (int column = start / tile; column <= last_changed / tile; ++column)
                touched[std::size_t(y / tile) * std::size_t(tiles_across) + std::size_t(column)] = true;
            x = last_changed + 1;
        }
    }
    for (int row = 0; row < tiles_down; ++row) {
        for (int column = 0; column < tiles_across;) {
            if (!touched[std::size_t(row) * std::size_t(tiles_across) + std::size_t(column)]) {
                ++column;
                continue;
            }
            const int first = column;
            while (column < tiles_across
                   && touched[std::size_t(row) * std::size_t(tiles_across) + std::size_t(column)])
                ++column;
            changes.changed_area
                += QRect(first * tile, row * tile, (column - first) * tile, tile) & to.rect();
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
