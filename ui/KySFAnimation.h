#pragma once

#include "ui/KyWidget.h"
#include "ui/frame_changes.h"

#include <QImage>

#include <vector>

class QTimer;

// A frame animation: numbered images PREFIX_1.png … PREFIX_N.png, played by a timer. Frames are decoded
// when they are first due (in their "@2x" form on dense screens); while they play, the pixels that
// change from each frame to the next are kept (frame_changes), so from the second loop on a tick
// copies those pixels instead of decoding a PNG. Sixty decoded frames would take megabytes for as
// long as the widget lives; the changes of a loop take a fraction of that, within a bound, and are
// dropped with the frame on show when the animation stops or is hidden. The timer rests while the
// widget is hidden. The widget takes the size of the frame it draws, in device-independent pixels.
class KySFAnimation : public KyWidget {
    Q_OBJECT
public:
    KySFAnimation(int frame_count, int fps, const QString &prefix, QWidget *parent = nullptr);

    void start(int frame);
    // Stops and rewinds without repainting: the last frame drawn stays until something repaints.
    void stop();

    // What lies under the widget does not change while it plays (a page's card under a dial): once it
    // plays on screen a picture of it is taken, each frame is drawn onto that picture when decoded, and
    // the widget paints opaquely, so its ticks repaint nothing under it. The picture goes when the widget
    // is hidden or stopped and is taken again the next time. Off by default.
    void set_still_background(bool still);

    int current_frame() const { return current; }
    int interval() const;
    bool is_running() const { return running; }
    // Memory held for the changes between frames, in bytes.
    std::size_t kept_bytes() const { return changes_bytes; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void step();
    void fit_to_frame();
    // The same without decoding the frame, when it is not decoded yet.
    void fit_to_frame_size();
    QString frame_path(int index) const;
    const QImage &current_picture();
    QImage decode(int index) const;
    bool reachable_by_changes() const;
    bool follow_changes();
    void keep_changes(const QImage &next);
    void release_frames();
    void take_backdrop();
    void drop_backdrop();

    int current = 0;
    int count;
    int frames_per_second;
    bool running = false;
    QString path_prefix;
    QImage picture; // ARGB32 premultiplied
    int decoded = -1; // the frame `picture` holds, -1 for none
    // [i]: from frame i - 1 (frame count - 1 for 0) to frame i, once both were decoded in turn.
    std::vector<frame_changes> changes;
    std::vector<bool> known;
    std::size_t changes_bytes = 0;
    bool keeping = true; // false once the bound is reached
    bool still_background = false;
    // What lies under the widget, opaque, at the frames' size and density; null until taken.
    QImage backdrop;
    QTimer *timer;
};
