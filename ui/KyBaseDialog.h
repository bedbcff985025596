#pragma once

#include "ui/KyDraggable.h"

#include <QDialog>

// A dialog that can be dragged by any free spot with the left mouse button; for frameless dialogs.
class KyBaseDialog : public KyDraggable<QDialog> {
    Q_OBJECT
public:
    explicit KyBaseDialog(QWidget *parent = nullptr);
};
