#pragma once

#include <QObject>

class QPushButton;
class QTimer;

// The wait before a verification code may be asked for again, shown on the button that asks for it:
// "发送中..." while the request is out, then one tick a second counting 59 seconds down, then
// "再次发送". The login page and both account dialogs each keep one for their code button.
class code_countdown : public QObject {
    Q_OBJECT
public:
    code_countdown(QPushButton *button, QObject *parent);

    // A code request went out: the button waits for its answer.
    void sending();
    // The code was sent: count down afresh.
    void restart();
    // The request failed: the button offers the request again at once.
    void failed();
    // The answer to a code request arrived: restart() when the code was sent, else failed().
    void settle(bool sent);
    // One second passed (the timer's timeout; tests call it directly).
    void tick();

    QTimer *timer() const { return ticker; }

private:
    QPushButton *button;
    QTimer *ticker;
    int counter = 0;
};
