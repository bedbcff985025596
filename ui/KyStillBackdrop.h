#pragma once

#include <QImage>
#include <QWidget>

// An area over a background that does not change while it is shown, such as a page's card under a dial:
// when shown it takes a picture of what lies under it and paints that, opaquely. What its children repaint
// many times a second then never reaches the widgets under it, which Qt would otherwise paint again each
// time: only opaque siblings, not opaque grandchildren, hide what lies below from the repaint.
class KyStillBackdrop : public QWidget {
    Q_OBJECT
public:
    explicit KyStillBackdrop(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Paints the picture of what lies under it where `event` asks.
    void paintEvent(QPaintEvent *event) override;

private:
    void take_picture();

    QImage under;
};
