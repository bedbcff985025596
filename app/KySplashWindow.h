#pragma once

#include "ui/KyBaseNoFrameLessWindow.h"

#include <memory>

class KySFAnimation;

namespace Ui {
class KySplashWindow;
}

// The frameless window with the loading animation shown while the service configuration is fetched.
// On success it opens the main window and hides; on failure a message box offers a retry or the end.
class KySplashWindow : public KyBaseNoFrameLessWindow {
    Q_OBJECT
public:
    explicit KySplashWindow(QWidget *parent = nullptr);
    ~KySplashWindow() override;

    KySFAnimation *loading_animation() const { return animation; }

public slots:
    void slot_config_updated();
    void slot_config_failed(int code, const QString &msg);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<Ui::KySplashWindow> ui;
    KySFAnimation *animation = nullptr;
};
