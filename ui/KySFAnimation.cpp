#include "ui/KySFAnimation.h"

#include "ui/picture_loader.h"

#include <QPainter>
#include <QTimer>

namespace {

QSize logical_size(const QPixmap &pixmap)
{
    return pixmap.isNull() ? QSize(0, 0) : (QSizeF(pixmap.size()) / pixmap.devicePixelRatioF()).toSize();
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
    fit_to_frame();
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
    release_frame();
}

int KySFAnimation::interval() const
{
    return timer->interval();
}

void KySFAnimation::step()
{
    current = count > 0 ? (current + 1) % count : 0;
    fit_to_frame();
    update();
}

const QPixmap &KySFAnimation::current_picture()
{
    if (decoded != current) {
        // Not through the pixmap cache: sixty large frames in turn would only push the small pictures out.
        picture = current >= 0 && current < count ? QPixmap::fromImage(read_picture(
                      path_prefix + QLatin1Char('_') + QString::number(current + 1) + QStringLiteral(".png")))
                                                  : QPixmap();
        decoded = current;
    }
    return picture;
}

void KySFAnimation::release_frame()
{
    picture = QPixmap();
    decoded = -1;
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
    const QPixmap &frame = current_picture();
    if (frame.isNull())
        return;
    if (size() != logical_size(frame))
        resize(logical_size(frame));
    QPainter painter(this);
    painter.drawPixmap(0, 0, frame);
}

void KySFAnimation::showEvent(QShowEvent *event)
{
    KyWidget::showEvent(event);
    fit_to_frame();
    if (running)
        timer->start();
}

void KySFAnimation::hideEvent(QHideEvent *event)
{
    KyWidget::hideEvent(event);
    timer->stop();
    release_frame();
}
