#pragma once

#include <QMainWindow>
#include <QPoint>

// A top-level window that can be dragged by any free spot with the left mouse button.
class KyBaseNoFrameLessWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit KyBaseNoFrameLessWindow(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

    bool dragging = false;
    QPoint press_pos;
};
