#pragma once

#include "ui/KyWidget.h"

#include <QPixmap>
#include <QVector>

class QTimer;

// A frame animation: numbered images PREFIX_1.png … PREFIX_N.png, loaded once, played by a timer.
// The widget takes the size of the frame it draws.
class KySFAnimation : public KyWidget {
    Q_OBJECT
public:
    KySFAnimation(int frame_count, int fps, const QString &prefix, QWidget *parent = nullptr);

    void start(int frame);
    // Stops and rewinds without repainting: the last frame drawn stays until something repaints.
    void stop();

    int current_frame() const { return current; }
    int interval() const;
    bool is_running() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void step();
    void fit_to_frame();

    int current = 0;
    int count;
    int frames_per_second;
    QString path_prefix;
    QVector<QPixmap> frames;
    QTimer *timer;
};
