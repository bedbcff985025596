#pragma once

#include <QWidget>

// A plain widget that reports presses of any mouse button as clicks.
class KyWidget : public QWidget {
    Q_OBJECT
public:
    explicit KyWidget(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
