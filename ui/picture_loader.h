#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

// Pictures by resource path for the screens the program shows on: the "@2x" twin, with a device pixel ratio
// of 2, when a screen is at 150 % or more and the twin exists; else the picture itself. Qt 5 looks for the
// twin only in QIcon and style sheets, never in QPixmap(path) or QImage(path), so every picture loaded by
// path goes through here (the forms name load_picture as their pixmap function).

// The smallest device pixel ratio at which the "@2x" twins are drawn. Below it the plain picture, drawn a
// little larger, looks the same, where the twin would cost four times the pixels to decode, hold and shrink.
constexpr qreal twin_picture_ratio = 1.5;

// Qt's own look-ups (style sheets, icons) take the "@2x" twin on any screen above 100 %, even at 104 %.
// Below twin_picture_ratio this makes them take the plain pictures, as load_picture does, for the rest of
// the run. Call once, after the application object exists and before any style sheet is set.
void use_plain_pictures_below_twin_ratio();

// Decoded on first use and kept in Qt's pixmap cache, like QPixmap(path): for pictures shown again and again.
QPixmap load_picture(const QString &path);

// The size in device-independent pixels the picture read_picture would return has, from the file's header;
// (0, 0) when it cannot be read.
QSize picture_size(const QString &path);

// Decoded now and not cached: for pictures shown once in a while, such as the frames of an animation.
QImage read_picture(const QString &path);
