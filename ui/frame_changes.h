#pragma once

#include <QImage>
#include <QRegion>

#include <cstdint>
#include <vector>

// The pixels that turn one frame of an animation into the next, taken from two decoded frames of the
// same size. Frames of a looping animation differ in a part of their area (a glow, a moving arc),
// so the changes of a whole loop take a fraction of the memory of the decoded frames, and applying
// them is a few copies where decoding a PNG means inflating and converting every pixel.
class frame_changes {
public:
    frame_changes() = default;

    // The changes from `from` to `to`; both are ARGB32 premultiplied and of the same size.
    static frame_changes between(const QImage &from, const QImage &to);

    // Turns `frame` (a copy of `from` above) into `to`.
    void apply_to(QImage &frame) const;

    std::size_t bytes() const;
    // Where the pixels change, in device pixels, as a few tiles: what must be repainted.
    const QRegion &area() const { return changed_area; }

private:
    struct run {
        std::uint16_t x;
        std::uint16_t y;
        std::uint32_t length;
    };
    std::vector<run> runs;
    std::vector<QRgb> pixels; // the runs' new pixels, one run after the other
    QRegion changed_area;
};
