#pragma once

#include "ui/KyBaseNoFrameLessWindow.h"

class KySFAnimation;

// The frameless window with the loading animation shown while the service configuration is fetched.
// On success it opens the main window and hides; on failure a message box offers a retry or the end.
class KySplashWindow : public KyBaseNoFrameLessWindow {
    Q_OBJECT
public:
    explicit KySplashWindow(QWidget *parent = nullptr);

    KySFAnimation *loading_animation() const { return animation; }

public slots:
    void slot_config_updated();
    void slot_config_failed(int code, const QString &msg);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build_form();

    QWidget *root = nullptr;
    KySFAnimation *animation = nullptr;
};
