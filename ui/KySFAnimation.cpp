#include "ui/KySFAnimation.h"

#include <QPainter>
#include <QTimer>

KySFAnimation::KySFAnimation(int frame_count, int fps, const QString &prefix, QWidget *parent)
    : KyWidget(parent)
    , count(frame_count)
    , frames_per_second(fps)
    , path_prefix(prefix)
    , timer(new QTimer(this))
{
    for (int i = 1; i <= count; ++i)
        frames.append(QPixmap(path_prefix + QLatin1Char('_') + QString::number(i) + QStringLiteral(".png")));
    connect(timer, &QTimer::timeout, this, &KySFAnimation::step);
    // A rate of zero or less would divide by zero; such an animation simply ticks once a second.
    timer->setInterval(frames_per_second > 0 ? 1000 / frames_per_second : 1000);
}

void KySFAnimation::start(int frame)
{
    current = frame;
    fit_to_frame();
    timer->start();
    update();
}

void KySFAnimation::stop()
{
    timer->stop();
    current = 0;
}

int KySFAnimation::interval() const
{
    return timer->interval();
}

bool KySFAnimation::is_running() const
{
    return timer->isActive();
}

void KySFAnimation::step()
{
    current = count > 0 ? (current + 1) % count : 0;
    fit_to_frame();
    update();
}

void KySFAnimation::fit_to_frame()
{
    // A widget shrunk to 0x0 by a missing frame gets no paint events any more, so sizing only while
    // painting would hide the animation for good; the size follows the frame as soon as it changes.
    if (current >= 0 && current < frames.size() && size() != frames.at(current).size())
        resize(frames.at(current).size());
}

void KySFAnimation::paintEvent(QPaintEvent *)
{
    if (current < 0 || current >= frames.size())
        return;
    const QPixmap &frame = frames.at(current);
    if (size() != frame.size())
        resize(frame.size());
    QPainter painter(this);
    painter.drawPixmap(0, 0, frame);
}
