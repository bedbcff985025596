/*
 * Image helpers shared by the resource tools: rasterising SVG text, swapping its currentColor, and
 * making blurred, tinted copies of a picture's alpha for shadows and glows. blurred_shape copies
 * the alpha into an int buffer, blurs it with three box_blur passes and writes back one colour
 * carrying that alpha. add_shadow paints such a copy behind the picture it came from.
 */
#include "picture_effects.h"

#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <vector>

QImage render_svg(const QByteArray &svg, const QSize &size)
{
    QSvgRenderer renderer(svg);
    // An invalid SVG or an empty size gives a null image, which callers test with isNull.
    if (!renderer.isValid() || size.isEmpty()) {
        return {};
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing
                           | QPainter::SmoothPixmapTransform);
    // Rendering into the whole target rectangle stretches the drawing to the size.
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

QByteArray recolour_svg(QByteArray svg, const QString &colour)
{
    // svg arrives by value, so replace edits only this copy, and every occurrence is replaced.
    return svg.replace("currentColor", colour.toLatin1());
}

namespace {

// One horizontal then one vertical running-sum pass over a single channel; three of them approximate a
// Gaussian closely enough for shadows and glows.
void box_blur(std::vector<int> &values, int width, int height, int radius)
{
    if (radius <= 0) {
        return;
    }
    // One buffer sized for the longer side serves both passes. Results collect here first because
    // writing in place would feed already blurred values into the window.
    std::vector<int> line(static_cast<size_t>(std::max(width, height)));
    const int span = 2 * radius + 1;
    auto pass = [&](int count, int length, auto at) {
        for (int c = 0; c < count; ++c) {
            int sum = 0;
            // The window starts centred on index 0, with indices past the edge clamped to it. For
            // radius 1 and row [0, 255, 0] the sum starts at 0 + 0 + 255 = 255, so the first
            // output is 85 and the row becomes [85, 85, 85].
            for (int i = -radius; i <= radius; ++i) {
                sum += at(c, std::clamp(i, 0, length - 1));
            }
            for (int i = 0; i < length; ++i) {
                line[static_cast<size_t>(i)] = sum / span;
                // Sliding one step adds the entering value and subtracts the leaving one, both
                // clamped to the edges; the integer division truncates.
                sum += at(c, std::min(i + radius + 1, length - 1)) - at(c, std::max(i - radius, 0));
            }
            for (int i = 0; i < length; ++i) {
                at(c, i) = line[static_cast<size_t>(i)];
            }
        }
    };
    auto row_at = [&](int y, int x) -> int & { return values[static_cast<size_t>(y * width + x)]; };
    auto column_at = [&](int x, int y) -> int & { return values[static_cast<size_t>(y * width + x)]; };
    pass(height, width, row_at);
    pass(width, height, column_at);
}

} // namespace

QImage blurred_shape(const QImage &image, int blur_radius, const QColor &colour)
{
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = source.width();
    const int height = source.height();
    std::vector<int> alpha(static_cast<size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            alpha[static_cast<size_t>(y * width + x)] = qAlpha(row[x]);
        }
    }
    // A blur of 18 gives three passes of radius 6; blurs below 6 fall back to radius 1.
    const int pass_radius = std::max(1, blur_radius / 3);
    for (int i = 0; i < 3; ++i) {
        box_blur(alpha, width, height, pass_radius);
    }
    QImage result(source.size(), QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(image.devicePixelRatio());
    for (int y = 0; y < height; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The blurred alpha is scaled by the colour's alpha: 255 under a colour with alpha 70
            // gives 70.
            const int a = alpha[static_cast<size_t>(y * width + x)] * colour.alpha() / 255;
            row[x] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), a));
        }
    }
    return result;
}

void add_shadow(QImage &image, int blur_radius, int offset_y, const QColor &colour)
{
    const QImage shadow = blurred_shape(image, blur_radius, colour);
    QPainter painter(&image);
    // DestinationOver paints only where the picture is not yet opaque, so the shadow ends up
    // behind it.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.drawImage(QPoint(0, offset_y), shadow);
}
