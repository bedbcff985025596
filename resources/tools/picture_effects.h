#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

// Renders SVG text into a transparent ARGB image of the given size; a null image when the text is no valid
// SVG. The picture is scaled to the size, so callers keep the aspect ratio of the view box.
QImage render_svg(const QByteArray &svg, const QSize &size);

// The SVG text with every "currentColor" replaced, so one drawing serves several colour states.
QByteArray recolour_svg(QByteArray svg, const QString &colour);

// A soft drop shadow of the picture's own outline, painted under it. The picture must leave room for it.
void add_shadow(QImage &image, int blur_radius, int offset_y, const QColor &colour);

// A blurred, tinted copy of the picture's alpha: the glow or shadow of its shape. The radius is in pixels;
// the copy keeps the picture's device pixel ratio.
QImage blurred_shape(const QImage &image, int blur_radius, const QColor &colour);
