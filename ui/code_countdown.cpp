/*
 * Moves one code button through its waiting, counting and ready states. A one-second QTimer owned
 * by this object calls tick(), and counter holds the ticks since restart().
 */
#include "ui/code_countdown.h"

#include <QPushButton>
#include <QTimer>

namespace {
constexpr int seconds_to_wait = 59;
constexpr int tick_ms = 1000;
} // namespace

code_countdown::code_countdown(QPushButton *code_button, QObject *parent)
    : QObject(parent)
    , button(code_button)
    , ticker(new QTimer(this))
{
    ticker->setInterval(tick_ms);
    connect(ticker, &QTimer::timeout, this, &code_countdown::tick);
}

void code_countdown::sending()
{
    button->setEnabled(false);
    button->setText(QStringLiteral("发送中..."));
}

void code_countdown::restart()
{
    // Stopping first makes a restart during a countdown begin a full interval afresh.
    ticker->stop();
    counter = 0;
    ticker->start();
}

void code_countdown::failed()
{
    button->setEnabled(true);
    button->setText(QStringLiteral("发送验证码"));
}

void code_countdown::settle(bool sent)
{
    if (sent)
        restart();
    else
        failed();
}

void code_countdown::tick()
{
    // The first tick shows 59 and the 59th shows 1. The 60th finds left at 0 and frees the button.
    const int left = seconds_to_wait - counter;
    ++counter;
    if (left > 0) {
        button->setEnabled(false);
        button->setText(QStringLiteral("剩余%1秒").arg(left));
        return;
    }
    counter = 0;
    ticker->stop();
    button->setEnabled(true);
    button->setText(QStringLiteral("再次发送"));
}
