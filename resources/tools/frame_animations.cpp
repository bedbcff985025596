/*
 * Paints the frames of the looping animations that the resource tool writes as PNG sequences.
 * make_frame_animation checks its inputs and picks a class by kind. Each constructor paints the
 * parts that never move (dial or card, rings, glows, badge) into cached images once. frame(index)
 * then turns the index into a loop phase and composes those cached layers with the moving parts.
 * The dial classes share dial_animation's disc and measure in pixels through r(), while the splash
 * lays out in units on pictures whose device pixel ratio carries the scale.
 */
#include "frame_animations.h"

#include "picture_effects.h"

#include <QConicalGradient>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

const QColor accent(0x6C, 0xA4, 0xFF);
const QColor accent_light(0x8E, 0xC0, 0xFF);
const QColor accent_deep(0x4F, 0x86, 0xEE);
const QColor success(0x2F, 0xC2, 0x8A);

// Every moving part is a periodic function of the loop phase, so the last frame leads into the first.
double phase(int index, int count)
{
    // For index 0 … count-1 the result lies in [0, 1): with count 4, index 3 gives 0.75. count
    // must be positive, which make_frame_animation checks before any animation exists.
    return static_cast<double>(index) / count;
}

// 0 → 1 → 0 over one loop, eased at both ends.
double breath(double t)
{
    // Worked values: t = 0 gives 0, t = 0.25 gives 0.5, t = 0.5 gives 1, and t = 1 is back at 0,
    // so both ends of the loop match.
    return 0.5 - 0.5 * std::cos(2 * M_PI * t);
}

// A transparent picture of `size` units at `scale` pixels per unit; painters on it draw in units.
QImage blank(const QSize &size, int scale = 1)
{
    // With size 100x50 and scale 2 the buffer is 200x100 pixels, and the device pixel ratio makes
    // a painter see it as 100x50 again.
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    return image;
}

QImage render_svg_scaled(const QByteArray &svg, const QSize &size, int scale)
{
    // The SVG is rasterised at the full pixel size and only then tagged with the ratio, so drawing
    // it at a unit position covers its unit size without being upscaled.
    QImage image = render_svg(svg, size * scale);
    image.setDevicePixelRatio(scale);
    return image;
}

void prepare(QPainter &painter)
{
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform
                           | QPainter::TextAntialiasing);
}

QPointF on_circle(QPointF centre, double radius, double degrees)
{
    const double a = qDegreesToRadians(degrees);
    // Image y grows downwards, so the sine is subtracted: 90 degrees is the top of the circle and
    // angles grow counter-clockwise. QPainter::drawArc uses the same convention, so a point from
    // here lands on an arc's start.
    return { centre.x() + radius * std::cos(a), centre.y() - radius * std::sin(a) };
}

// The white dial that the three connect states share: its shadow, a faint inner gradient and, on top,
// whatever ring the state draws. The page puts its icon and texts over the middle.
class dial_animation : public frame_animation {
public:
    // The designs sit on a 240-unit square: at 240 pixels r(84) is 84, at 120 pixels it is 42. The
    // smaller side sets the scale, so the dial fits a frame that is not square.
    explicit dial_animation(const QSize &size)
        : size_(size)
        , scale_(std::min(size.width(), size.height()) / 240.0)
        , centre_(size.width() / 2.0, size.height() / 2.0)
    {
        QImage disc = blank(size);
        {
            QPainter painter(&disc);
            prepare(painter);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawEllipse(centre_, r(84), r(84));
        }
        base_ = blank(size);
        QPainter painter(&base_);
        prepare(painter);
        // The blurred disc is moved r(6) down, so the soft shadow shows mainly under the dial; the
        // face drawn next covers its middle.
        painter.drawImage(QPointF(0, r(6)), blurred_shape(disc, qRound(r(18)), QColor(64, 116, 214, 70)));
        // The gradient's centre sits r(30) above the dial's centre, so the face is lightest
        // towards the top.
        QRadialGradient face(centre_ - QPointF(0, r(30)), r(110));
        face.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
        face.setColorAt(1, QColor(0xEE, 0xF4, 0xFF));
        painter.setPen(Qt::NoPen);
        painter.setBrush(face);
        painter.drawEllipse(centre_, r(84), r(84));
    }

protected:
    // Turns design units into pixels; every size and offset in the dial classes goes through it.
    double r(double value) const { return value * scale_; }

    QSize size_;
    double scale_;
    QPointF centre_;
    // Shadow plus face, painted once; subclasses layer their own images over or under it, and
    // connecting_animation paints its track into it.
    QImage base_;
};

class normal_animation : public dial_animation {
public:
    normal_animation(const QSize &size, int count)
        : dial_animation(size)
        , count_(count)
    {
        // The ring and its glow never move; only the glow's opacity changes per frame, so both are
        // painted here once.
        ring_ = blank(size);
        QPainter painter(&ring_);
        prepare(painter);
        painter.setPen(QPen(ring_brush(), r(5)));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre_, r(82), r(82));
        painter.end();
        glow_ = blurred_shape(ring_, qRound(r(12)), accent);
    }

    QImage frame(int index) const override
    {
        const double t = phase(index, count_);
        QImage image = blank(size_);
        QPainter painter(&image);
        prepare(painter);
        // Two waves half a loop apart leave the dial and fade as they grow.
        for (double offset : { 0.0, 0.5 }) {
            // p is each wave's own age in [0, 1): at t = 0.6 the two waves are at 0.6 and 0.1.
            const double p = std::fmod(t + offset, 1.0);
            // The fade-in over the first 15 percent and the (1 - p) factor make alpha zero at p =
            // 0 and at p = 1, so a wave wraps round without a jump. At p = 0.075 fade_in is 0.5;
            // at p = 0.5 alpha is 0.55 × 0.5^1.6 ≈ 0.18.
            const double fade_in = std::min(1.0, p / 0.15);
            const double alpha = 0.55 * fade_in * std::pow(1.0 - p, 1.6);
            QColor wave = accent;
            wave.setAlphaF(alpha);
            QColor fill = accent;
            fill.setAlphaF(alpha * 0.18);
            painter.setPen(QPen(wave, r(2.4 - 1.2 * p)));
            painter.setBrush(fill);
            // The radius grows from r(84), the dial's edge, to r(116) while the pen thins from
            // r(2.4) to r(1.2).
            const double radius = r(84 + 32 * p);
            painter.drawEllipse(centre_, radius, radius);
        }
        // The dial goes on after the waves so it hides the parts of their fills inside its edge.
        painter.drawImage(0, 0, base_);
        // The glow's opacity swings between 0.35 and 0.8 once per loop.
        painter.setOpacity(0.35 + 0.45 * breath(t));
        painter.drawImage(0, 0, glow_);
        painter.setOpacity(1);
        painter.drawImage(0, 0, ring_);
        return image;
    }

private:
    QBrush ring_brush() const
    {
        // The gradient runs across the ring's bounding square from its top-left to its
        // bottom-right corner.
        QLinearGradient gradient(centre_ - QPointF(r(82), r(82)), centre_ + QPointF(r(82), r(82)));
        gradient.setColorAt(0, accent_light);
        gradient.setColorAt(1, accent_deep);
        return gradient;
    }

    int count_;
    QImage ring_;
    QImage glow_;
};

class connecting_animation : public dial_animation {
public:
    connecting_animation(const QSize &size, int count)
        : dial_animation(size)
        , count_(count)
    {
        // The track is painted into the inherited base_, so each frame gets it with the copy of
        // base_ and only the comet is drawn per frame.
        QPainter painter(&base_);
        prepare(painter);
        painter.setPen(QPen(QColor(0xE1, 0xEB, 0xFD), r(8)));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre_, r(84), r(84));
    }

    QImage frame(int index) const override
    {
        const double t = phase(index, count_);
        // Two turns per loop, clockwise; the tail trails counter-clockwise behind the head.
        const double head = 90.0 - 720.0 * t;
        const double span = 130.0;
        QImage image = base_.copy();
        QPainter painter(&image);
        prepare(painter);
        // A conical gradient starts at its angle and runs counter-clockwise like the arc, so stops
        // at fractions of span/360 fall along the tail. It is deep at the head, accent 78 degrees
        // behind it, and transparent from 130 degrees on.
        QConicalGradient comet(centre_, head);
        QColor tail = accent;
        tail.setAlpha(0);
        comet.setColorAt(0, accent_deep);
        comet.setColorAt(0.6 * span / 360.0, accent);
        comet.setColorAt(span / 360.0, tail);
        comet.setColorAt(1, tail);
        const double radius = r(84);
        const QRectF box(centre_ - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));
        // The flat cap adds nothing beyond the arc's ends; the head end is covered by the halo and
        // dot.
        painter.setPen(QPen(QBrush(comet), r(8), Qt::SolidLine, Qt::FlatCap));
        // drawArc takes sixteenths of a degree. Sweeping span counter-clockwise from head puts the
        // arc behind a head that moves clockwise.
        painter.drawArc(box, qRound(head * 16), qRound(span * 16));
        // The tip uses drawArc's angle convention, so the halo and dot sit on the arc's starting
        // point.
        const QPointF tip = on_circle(centre_, radius, head);
        QRadialGradient halo(tip, r(14));
        QColor glow = accent;
        glow.setAlpha(110);
        halo.setColorAt(0, glow);
        glow.setAlpha(0);
        halo.setColorAt(1, glow);
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(tip, r(14), r(14));
        painter.setBrush(accent_deep);
        painter.drawEllipse(tip, r(4), r(4));
        return image;
    }

private:
    int count_;
};

class connected_animation : public dial_animation {
public:
    connected_animation(const QSize &size, int count)
        : dial_animation(size)
        , count_(count)
    {
        ring_ = blank(size);
        QPainter painter(&ring_);
        prepare(painter);
        QLinearGradient gradient(centre_ - QPointF(r(84), r(84)), centre_ + QPointF(r(84), r(84)));
        gradient.setColorAt(0, accent_light);
        gradient.setColorAt(1, accent_deep);
        painter.setPen(QPen(QBrush(gradient), r(8)));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre_, r(84), r(84));
        painter.end();
        // The glow is the thick ring's alpha blurred by r(14); frame only changes its opacity.
        ring_glow_ = blurred_shape(ring_, qRound(r(14)), accent);

        badge_ = blank(size);
        painter.begin(&badge_);
        prepare(painter);
        // The badge centre lies 59.4 × √2 ≈ 84 units from the dial's centre, so the badge sits on
        // the ring at its lower right.
        const QPointF at = badge_centre();
        painter.setPen(QPen(Qt::white, r(3)));
        QLinearGradient fill(at - QPointF(0, r(17)), at + QPointF(0, r(17)));
        fill.setColorAt(0, QColor(0x4A, 0xD8, 0xA2));
        fill.setColorAt(1, success);
        painter.setBrush(fill);
        painter.drawEllipse(at, r(17), r(17));
        QPainterPath check;
        // The check mark's three points are relative to the badge centre: from left of centre down
        // to its lowest point, then up to the right.
        check.moveTo(at + QPointF(r(-7.5), r(0.5)));
        check.lineTo(at + QPointF(r(-2), r(6)));
        check.lineTo(at + QPointF(r(8), r(-5)));
        painter.setPen(QPen(Qt::white, r(3.2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
        painter.end();
        // Badge and glow are fixed images, painted once; per frame only the glow's opacity moves.
        badge_glow_ = blurred_shape(badge_, qRound(r(16)), success);
    }

    QImage frame(int index) const override
    {
        const double t = phase(index, count_);
        // One value drives both glows, so they swell and fade together.
        const double glow = breath(t);
        QImage image = blank(size_);
        QPainter painter(&image);
        prepare(painter);
        // The ring glow runs from 0.3 to 0.8 opacity and is drawn before base_, so the dial covers
        // its inner half.
        painter.setOpacity(0.3 + 0.5 * glow);
        painter.drawImage(0, 0, ring_glow_);
        painter.setOpacity(1);
        painter.drawImage(0, 0, base_);
        painter.drawImage(0, 0, ring_);
        // A glint runs once round the ring per loop.
        const QPointF glint = on_circle(centre_, r(84), 90.0 - 360.0 * t);
        QRadialGradient shine(glint, r(12));
        shine.setColorAt(0, QColor(255, 255, 255, 230));
        shine.setColorAt(1, QColor(255, 255, 255, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(shine);
        painter.drawEllipse(glint, r(12), r(12));
        // The badge glow runs from 0.45 to 1.0 opacity and is drawn before the badge, so it shows
        // only around it.
        painter.setOpacity(0.45 + 0.55 * glow);
        painter.drawImage(0, 0, badge_glow_);
        painter.setOpacity(1);
        painter.drawImage(0, 0, badge_);
        return image;
    }

private:
    QPointF badge_centre() const { return centre_ + QPointF(r(59.4), r(59.4)); }

    int count_;
    QImage ring_;
    QImage ring_glow_;
    QImage badge_;
    QImage badge_glow_;
};

// The splash: a white card with a blue head, the emblem, the product name and a spinner. It is laid out in
// units of the 1x picture; every picture it paints on carries the scale, so one layout serves both sizes.
class loading_animation : public frame_animation {
public:
    loading_animation(const QSize &size, int count, int scale, const QByteArray &emblem_svg,
                      const QByteArray &name_svg)
        : size_(size)
        , count_(count)
        , card_(18, 14, size.width() - 36, size.height() - 36)
    {
        emblem_ = render_svg_scaled(emblem_svg, emblem_size, scale);
        const QSize name_size(208, 44);
        const QImage name
            = render_svg_scaled(recolour_svg(name_svg, QStringLiteral("#2B3A55")), name_size, scale);

        QImage silhouette = blank(size, scale);
        QPainter painter(&silhouette);
        prepare(painter);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(card_, 18, 18);
        painter.end();

        base_ = blank(size, scale);
        painter.begin(&base_);
        prepare(painter);
        // blurred_shape takes pixels, so 18 × scale is 18 units at either scale. The shadow is
        // drawn 5 units lower, and the card filled next hides its middle.
        painter.drawImage(QPointF(0, 5), blurred_shape(silhouette, 18 * scale, QColor(36, 70, 122, 70)));
        QPainterPath card;
        card.addRoundedRect(card_, 18, 18);
        painter.fillPath(card, Qt::white);
        // Clipping to the card keeps the rounded corners on the head and the faint circles.
        painter.setClipPath(card);

        // wave_y is 176 units below the card top. The head's lower edge runs from wave_y - 18 at
        // the right to wave_y + 4 at the left, with the cubic's control points bending it into a
        // wave.
        const double wave_y = card_.top() + 176;
        QPainterPath head;
        head.moveTo(card_.topLeft());
        head.lineTo(card_.right(), card_.top());
        head.lineTo(card_.right(), wave_y - 18);
        head.cubicTo(card_.right() - 110, wave_y + 22, card_.left() + 140, wave_y - 40, card_.left(),
                     wave_y + 4);
        head.closeSubpath();
        QLinearGradient sky(card_.topLeft(), QPointF(card_.right(), wave_y));
        sky.setColorAt(0, QColor(0x86, 0xC1, 0xFB));
        sky.setColorAt(1, QColor(0x5B, 0x91, 0xF2));
        painter.fillPath(head, sky);
        // Intersecting with the head keeps the faint circles inside the coloured part; the circle
        // centred 20 units above the card top shows only its lower part.
        painter.setClipPath(head, Qt::IntersectClip);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 26));
        painter.drawEllipse(QPointF(card_.right() - 30, card_.top() + 20), 92, 92);
        painter.drawEllipse(QPointF(card_.left() + 24, card_.top() + 150), 58, 58);
        painter.setBrush(QColor(255, 255, 255, 18));
        painter.drawEllipse(QPointF(card_.left() + 70, card_.top() - 20), 60, 60);
        // Clipping is dropped so the name and divider, which lie below the wave, are drawn in
        // full.
        painter.setClipping(false);

        // The name is centred across the picture, 204 units below the card top.
        painter.drawImage(QPointF((size.width() - name_size.width()) / 2.0, card_.top() + 204), name);
        painter.setPen(QPen(QColor(0xE6, 0xEA, 0xF3), 1));
        painter.drawLine(QPointF(card_.left() + 150, card_.top() + 262),
                         QPointF(card_.right() - 150, card_.top() + 262));
    }

    QImage frame(int index) const override
    {
        const double t = phase(index, count_);
        // The copy leaves base_ untouched, as frame is const and every frame starts from the same
        // background.
        QImage image = base_.copy();
        QPainter painter(&image);
        prepare(painter);

        // The emblem centre is 88 units below the card top, inside the head.
        const QPointF emblem_at(size_.width() / 2.0, card_.top() + 88);
        QRadialGradient halo(emblem_at, 74);
        // The halo's alpha swings from 70 to 130 at the centre and from 25 to 55 at the middle
        // stop, fading to 0 at radius 74.
        halo.setColorAt(0, QColor(255, 255, 255, qRound(70 + 60 * breath(t))));
        halo.setColorAt(0.55, QColor(255, 255, 255, qRound(25 + 30 * breath(t))));
        halo.setColorAt(1, QColor(255, 255, 255, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(emblem_at, 74, 74);
        painter.drawImage(emblem_at - QPointF(emblem_size.width() / 2.0, emblem_size.height() / 2.0),
                          emblem_);

        // Spinner: two turns per loop while its arc grows and shrinks twice.
        const QPointF centre(size_.width() / 2.0, card_.top() + 308);
        const double radius = 15;
        const QRectF box(centre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0xE4, 0xEC, 0xFA), 4));
        painter.drawEllipse(box);
        // breath(2t) runs twice per loop, so the arc grows from 50 to 220 degrees and back twice.
        const double span = 50 + 170 * breath(2 * t);
        // The sine term is zero at t = 0, 0.25, 0.5 and so on. t = 0 gives head 90, t = 0.125
        // gives -60, t = 0.25 gives -90. At t = 1 the head is at -630, the same as 90, so the loop
        // closes.
        const double head = 90 - 720 * t - 60 * std::sin(4 * M_PI * t);
        painter.setPen(QPen(accent, 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(box, qRound(head * 16), qRound(span * 16));
        return image;
    }

private:
    // In units; at scale 2 the emblem is rendered at 176x176 pixels.
    static constexpr QSize emblem_size { 88, 88 };

    QSize size_;
    int count_;
    QRectF card_;
    QImage emblem_;
    QImage base_;
};

QByteArray read_source(const QDir &sources, const QString &name, QString *error)
{
    QFile file(sources.filePath(name));
    // On failure the error is set and an empty array returned; the caller treats empty as failure.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(file.fileName());
        return {};
    }
    return file.readAll();
}

} // namespace

std::unique_ptr<frame_animation> make_frame_animation(const QString &kind, const QSize &size, int count,
                                                      const QDir &sources, QString *error, int scale)
{
    // Checked before anything is built: phase divides by count, and a scale below 1 would give
    // empty pictures.
    if (count <= 0 || size.isEmpty() || scale < 1) {
        *error = QStringLiteral("an animation needs frames, a size and a scale");
        return nullptr;
    }
    // The dials measure everything from their pixel size.
    if (kind == QLatin1String("normal")) {
        // The dials get the pixel size: 120x120 at scale 2 becomes 240x240, where r(84) is 84
        // pixels.
        return std::make_unique<normal_animation>(size * scale, count);
    }
    if (kind == QLatin1String("connecting")) {
        return std::make_unique<connecting_animation>(size * scale, count);
    }
    if (kind == QLatin1String("connected")) {
        return std::make_unique<connected_animation>(size * scale, count);
    }
    if (kind == QLatin1String("loading")) {
        const QByteArray emblem = read_source(sources, QStringLiteral("svg/logo_emblem_white.svg"), error);
        const QByteArray name = read_source(sources, QStringLiteral("svg/logo_wordmark.svg"), error);
        if (emblem.isEmpty() || name.isEmpty()) {
            return nullptr;
        }
        // render_svg gives a null image for text that does not parse, so a tiny 8x8 render tests
        // both sources before the animation uses them.
        if (render_svg(emblem, QSize(8, 8)).isNull() || render_svg(name, QSize(8, 8)).isNull()) {
            *error = QStringLiteral("the logo sources are no valid SVG");
            return nullptr;
        }
        // The splash gets the size in units and the scale separately and lays out in units.
        return std::make_unique<loading_animation>(size, count, scale, emblem, name);
    }
    *error = QStringLiteral("unknown animation \"%1\"").arg(kind);
    // Any other kind ends here, with the error naming it.
    return nullptr;
}
