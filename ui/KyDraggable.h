#pragma once

#include <QMouseEvent>
#include <QPoint>

// Lets a frameless top-level widget be dragged by any free spot with the left mouse button; the
// frameless dialog and window bases share it.
template<class Base> class KyDraggable : public Base {
public:
    using Base::Base;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            dragging = true;
            press_pos = event->pos();
        }
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (dragging)
            this->move(this->pos() + event->pos() - press_pos);
    }

    void mouseReleaseEvent(QMouseEvent *) override { dragging = false; }

    bool dragging = false;
    QPoint press_pos; // in the widget's own coordinates, where the left button went down
};
