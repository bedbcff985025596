#pragma once

#include <QDir>
#include <QImage>
#include <QString>

#include <memory>

// Paints the frames of one looping animation. Frame `count` would equal frame 0, so played in a circle the
// frames run without a jump.
class frame_animation {
public:
    virtual ~frame_animation() = default;
    virtual QImage frame(int index) const = 0;
};

// The animation called `kind` ("loading", "normal", "connecting", "connected") at the given frame size,
// drawn with `scale` pixels per unit of that size (2 for the "@2x" pictures of high-density screens); null
// with `error` set when the kind is unknown or a picture it draws from cannot be read.
std::unique_ptr<frame_animation> make_frame_animation(const QString &kind, const QSize &size, int count,
                                                      const QDir &sources, QString *error, int scale = 1);
