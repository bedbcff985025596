#include "ui/KySFAnimation.h"

#include <QImageReader>
#include <QPainter>
#include <QTimer>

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

QString KySFAnimation::frame_path(int index) const
{
    return path_prefix + QLatin1Char('_') + QString::number(index + 1) + QStringLiteral(".png");
}

void KySFAnimation::start(int frame_index)
{
    current = frame_index;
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

void KySFAnimation::load_current_frame()
{
    if (loaded == current)
        return;
    loaded = current;
    if (current < 0 || current >= count) {
        frame = QImage();
        return;
    }
    // Reading into the held image reuses its buffer when the frames share size and format.
    QImageReader reader(frame_path(current));
    if (!reader.read(&frame))
        frame = QImage();
}

void KySFAnimation::release_frame()
{
    frame = QImage();
    loaded = -1;
}

void KySFAnimation::fit_to_frame()
{
    // A widget shrunk to 0x0 by a missing frame gets no paint events any more, so sizing only while
    // painting would hide the animation for good; the size follows the frame as soon as it changes.
    load_current_frame();
    if (current >= 0 && current < count && size() != frame.size())
        resize(frame.size());
}

void KySFAnimation::paintEvent(QPaintEvent *)
{
    load_current_frame();
    if (frame.isNull())
        return;
    if (size() != frame.size())
        resize(frame.size());
    QPainter painter(this);
    painter.drawImage(0, 0, frame);
}

void KySFAnimation::showEvent(QShowEvent *event)
{
    KyWidget::showEvent(event);
    if (running)
        timer->start();
}

void KySFAnimation::hideEvent(QHideEvent *event)
{
    KyWidget::hideEvent(event);
    timer->stop();
    release_frame();
}
