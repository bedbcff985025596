#include "ui/KySFAnimation.h"

#include "ui/paint_under.h"
#include "ui/picture_loader.h"

#include <QPainter>
#include <QTimer>

namespace {

// The most the changes of one animation may take: a loop of the page's dials at their plain size
// needs 1-4 MB, the splash about 2.5 MB. On dense screens a loop may need more; the frames beyond
// the bound are decoded when due, as before.
constexpr std::size_t changes_budget_bytes = 8 * 1024 * 1024;
// frame_changes addresses pixels with 16-bit coordinates.
constexpr int largest_side = 65535;

QSize logical_size(const QImage &image)
{
    return image.isNull() ? QSize(0, 0) : (QSizeF(image.size()) / image.devicePixelRatioF()).toSize();
}

// A region in device pixels as the widget's own, rounded outwards.
QRegion logical_area(const QRegion &device_area, qreal ratio)
{
    if (ratio == 1.0)
        return device_area;
    QRegion area;
    for (const QRect &rect : device_area) {
        const QRectF scaled(QRectF(rect).topLeft() / ratio, QRectF(rect).size() / ratio);
        area += scaled.toAlignedRect();
    }
    return area;
}

} // namespace

KySFAnimation::KySFAnimation(int frame_count, int fps, const QString &prefix, QWidget *parent)
    : KyWidget(parent)
    , count(frame_count)
    , frames_per_second(fps)
    , path_prefix(prefix)
    , timer(new QTimer(this))
{
    connect(timer, &QTimer::timeout, this, &KySFAnimation::step);
    // A rate of zero or less would divide by zero; such an animation simply ticks once a second.
    timer->setInterval(frames_per_second > 0 ? 1000 / frames_per_second : 1000);
}

void KySFAnimation::start(int frame)
{
    current = frame;
    running = true;
    // Sized from the file's header: the frame is decoded when painted, after whatever started the
    // animation has returned (a connect goes on to start the proxy core).
    fit_to_frame_size();
    // Started while its window is hidden (in the tray): the show event starts the timer.
    const bool hidden_on_purpose = testAttribute(Qt::WA_WState_ExplicitShowHide) && !isVisible();
    if (!hidden_on_purpose)
        timer->start();
    update();
}

void KySFAnimation::stop()
{
    timer->stop();
    running = false;
    current = 0;
    release_frames();
    drop_backdrop();
}

void KySFAnimation::set_still_background(bool still)
{
    still_background = still;
    if (!still) {
        // Frames drawn onto the old picture would show it still.
        release_frames();
        drop_backdrop();
    }
}

int KySFAnimation::interval() const
{
    return timer->interval();
}

void KySFAnimation::step()
{
    // Taken on a tick, not while painting: by now the widget is laid out and on screen.
    if (still_background && backdrop.isNull() && isVisible() && decoded == current && !picture.isNull())
        take_backdrop();
    const int previous = current;
    const QSize old_size = size();
    current = count > 0 ? (current + 1) % count : 0;
    const bool from_previous = decoded == previous;
    fit_to_frame();
    // Only where the frame changed: the page's card under the dial and the texts over its still middle
    // need no repaint thirty times a second.
    if (from_previous && decoded == current && current < int(known.size()) && known[std::size_t(current)]
        && size() == old_size) {
        update(logical_area(changes[std::size_t(current)].area(), picture.devicePixelRatioF()));
        return;
    }
    update();
}

QImage KySFAnimation::decode(int index) const
{
    QImage frame = read_picture(frame_path(index)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (backdrop.isNull() || frame.size() != backdrop.size()
        || frame.devicePixelRatioF() != backdrop.devicePixelRatioF())
        return frame;
    QImage composed = backdrop.copy();
    QPainter painter(&composed);
    painter.drawImage(0, 0, frame);
    return composed;
}

const QImage &KySFAnimation::current_picture()
{
    if (decoded == current)
        return picture;
    if (current < 0 || current >= count) {
        picture = QImage();
        decoded = current;
        return picture;
    }
    if (follow_changes())
        return picture;
    // Not through the pixmap cache: sixty large frames in turn would only push the small pictures out.
    QImage next = decode(current);
    if (decoded >= 0 && decoded < count && (decoded + 1) % count == current)
        keep_changes(next);
    picture = std::move(next);
    decoded = current;
    return picture;
}

bool KySFAnimation::reachable_by_changes() const
{
    if (decoded < 0 || decoded >= count || current < 0 || current >= count || picture.isNull()
        || changes.empty())
        return false;
    const int steps = (current - decoded + count) % count;
    for (int i = 1; i <= steps; ++i) {
        if (!known[(decoded + i) % count])
            return false;
    }
    return true;
}

bool KySFAnimation::follow_changes()
{
    if (!reachable_by_changes())
        return false;
    const int steps = (current - decoded + count) % count;
    for (int i = 1; i <= steps; ++i)
        changes[(decoded + i) % count].apply_to(picture);
    decoded = current;
    return true;
}

void KySFAnimation::keep_changes(const QImage &next)
{
    // Only frames alike in size and density can be told apart pixel by pixel; a missing frame has
    // nothing to keep.
    if (!keeping || picture.isNull() || next.isNull() || picture.size() != next.size()
        || picture.devicePixelRatioF() != next.devicePixelRatioF() || next.width() > largest_side
        || next.height() > largest_side)
        return;
    if (changes.empty()) {
        changes.resize(std::size_t(count));
        known.assign(std::size_t(count), false);
    }
    frame_changes found = frame_changes::between(picture, next);
    if (changes_bytes + found.bytes() > changes_budget_bytes) {
        keeping = false;
        return;
    }
    changes_bytes += found.bytes();
    changes[std::size_t(current)] = std::move(found);
    known[std::size_t(current)] = true;
}

void KySFAnimation::release_frames()
{
    picture = QImage();
    decoded = -1;
    changes = {};
    known = {};
    changes_bytes = 0;
    keeping = true;
}

void KySFAnimation::take_backdrop()
{
    backdrop = picture_under(this, picture.size(), picture.devicePixelRatioF());
    // The frames held so far were decoded without it.
    release_frames();
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void KySFAnimation::drop_backdrop()
{
    backdrop = QImage();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QString KySFAnimation::frame_path(int index) const
{
    return path_prefix + QLatin1Char('_') + QString::number(index + 1) + QStringLiteral(".png");
}

void KySFAnimation::fit_to_frame_size()
{
    if (current < 0 || current >= count)
        return;
    // Kept changes join frames of one size only.
    const QSize wanted = decoded == current || reachable_by_changes() ? logical_size(picture)
                                                                      : picture_size(frame_path(current));
    if (size() != wanted)
        resize(wanted);
}

void KySFAnimation::fit_to_frame()
{
    // A widget shrunk to 0x0 by a missing frame gets no paint events any more, so sizing only while
    // painting would hide the animation for good; the size follows the frame as soon as it changes.
    if (current < 0 || current >= count)
        return;
    const QSize wanted = logical_size(current_picture());
    if (size() != wanted)
        resize(wanted);
}

void KySFAnimation::paintEvent(QPaintEvent *)
{
    const QImage &frame = current_picture();
    if (frame.isNull())
        return;
    if (size() != logical_size(frame))
        resize(logical_size(frame));
    QPainter painter(this);
    // A frame of another size than the picture under it was not drawn onto it.
    if (!backdrop.isNull() && frame.format() != backdrop.format())
        painter.drawImage(rect(), backdrop);
    painter.drawImage(0, 0, frame);
}

void KySFAnimation::showEvent(QShowEvent *event)
{
    KyWidget::showEvent(event);
    fit_to_frame_size();
    if (running)
        timer->start();
}

void KySFAnimation::hideEvent(QHideEvent *event)
{
    KyWidget::hideEvent(event);
    timer->stop();
    release_frames();
    drop_backdrop();
}
