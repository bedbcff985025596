#pragma once

#include "ui/KyStillBackdrop.h"

#include <QStaticText>

class QTimer;

// One line of text that glides back and forth: a text that fits bounces between the edges, a wider
// one swings so that its start and its end each come into view with a 10 px margin. It moves over a
// still background, so that a step repaints only the line itself.
class KyTextMovingWidget : public KyStillBackdrop {
    Q_OBJECT
public:
    explicit KyTextMovingWidget(QWidget *parent = nullptr);

    void set_text(const QString &text);
    QString text() const { return moving_text; }
    int x_offset() const { return offset; }
    // Non-zero while the text moves right.
    int direction() const { return moving_right; }

public slots:
    void slot_UpdateTextGeometry();

protected:
    void paintEvent(QPaintEvent *event) override;
    // The text rests while the window is hidden (in the tray), so an idle program does not wake up
    // thirty times a second for nothing.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int text_width();

    QString moving_text;
    // The text laid out once, not on each of thirty paints a second; its width the same.
    QStaticText laid_out;
    int known_width = -1;
    int moving_right = 0;
    int offset = 0;
    QTimer *timer;
};
