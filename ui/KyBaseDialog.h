#pragma once

#include <QDialog>
#include <QPoint>

// A dialog that can be dragged by any free spot with the left mouse button; for frameless dialogs.
class KyBaseDialog : public QDialog {
    Q_OBJECT
public:
    explicit KyBaseDialog(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

    bool dragging = false;
    QPoint press_pos;
};
