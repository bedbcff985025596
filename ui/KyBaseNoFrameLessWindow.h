#pragma once

#include "ui/KyDraggable.h"

#include <QMainWindow>

// A top-level window that can be dragged by any free spot with the left mouse button.
class KyBaseNoFrameLessWindow : public KyDraggable<QMainWindow> {
    Q_OBJECT
public:
    explicit KyBaseNoFrameLessWindow(QWidget *parent = nullptr);
};
