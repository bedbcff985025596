#pragma once

#include "ui/KyWidget.h"

#include <QPixmap>

class QTimer;

// A frame animation: numbered images PREFIX_1.png … PREFIX_N.png, played by a timer. Only the frame
// on show is held: each is decoded when it is due (in its "@2x" form on dense screens) and dropped
// when the animation stops or is hidden; sixty decoded frames would take megabytes for as long as
// the widget lives. The timer rests while the widget is hidden. The widget takes the size of the
// frame it draws, in device-independent pixels.
class KySFAnimation : public KyWidget {
    Q_OBJECT
public:
    KySFAnimation(int frame_count, int fps, const QString &prefix, QWidget *parent = nullptr);

    void start(int frame);
    // Stops and rewinds without repainting: the last frame drawn stays until something repaints.
    void stop();

    int current_frame() const { return current; }
    int interval() const;
    bool is_running() const { return running; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void step();
    void fit_to_frame();
    const QPixmap &current_picture();
    void release_frame();

    int current = 0;
    int count;
    int frames_per_second;
    bool running = false;
    QString path_prefix;
    QPixmap picture;
    int decoded = -1; // the frame `picture` holds, -1 for none
    QTimer *timer;
};
