#pragma once

#include "ui/KyWidget.h"

#include <QPixmap>

class QTimer;

// A frame animation: numbered images PREFIX_1.png … PREFIX_N.png, played by a timer. Only the frame on show
// is decoded, in its "@2x" form on dense screens, and none while the widget is hidden or stopped; the
// widget takes the size of the frame it draws, in device-independent pixels.
class KySFAnimation : public KyWidget {
    Q_OBJECT
public:
    KySFAnimation(int frame_count, int fps, const QString &prefix, QWidget *parent = nullptr);

    void start(int frame);
    // Stops and rewinds without repainting: what was drawn last stays until something repaints.
    void stop();

    int current_frame() const { return current; }
    int interval() const;
    bool is_running() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void step();
    void fit_to_frame();
    const QPixmap &current_picture();

    int current = 0;
    int count;
    int frames_per_second;
    QString path_prefix;
    QPixmap picture;
    int decoded = -1; // the frame `picture` holds, -1 for none
    QTimer *timer;
};
