#pragma once
// Helpers for the acceleration page and line dialog tests: answering the modal boxes those widgets
// run, and reading what a box says.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

// Every label text of a window, so a test can see what a box says without knowing its form.
inline QStringList label_texts(const QWidget *window)
{
    QStringList texts;
    for (const QLabel *label : window->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// Waits (bounded) for the next modal window the code under test runs, hands it to `answer`, which
// must end it. Returns at once; the answer runs inside the modal loop.
class modal_answerer : public QObject {
public:
    explicit modal_answerer(std::function<void(QWidget *)> answer_with, int limit_ms = 5000)
        : answer(std::move(answer_with))
        , limit(limit_ms)
    {
        clock.start();
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && modal != ignored) {
                poll.stop();
                seen = modal->metaObject()->className();
                texts = label_texts(modal);
                answer(modal);
                return;
            }
            if (clock.elapsed() > limit)
                poll.stop();
        });
        ignored = QApplication::activeModalWidget();
        poll.start();
    }

    QString seen; // class name of the window answered, empty when none came
    QStringList texts;

private:
    std::function<void(QWidget *)> answer;
    int limit;
    QElapsedTimer clock;
    QTimer poll;
    QPointer<QWidget> ignored;
};

#include <QPushButton>

// Clicks the push button of a window that carries this text; false when there is none.
inline bool click_button(QWidget *window, const QString &text)
{
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        if (button->text() == text && button->isVisibleTo(window)) {
            button->click();
            return true;
        }
    }
    return false;
}
