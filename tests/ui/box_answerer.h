#pragma once
// Answers the message boxes a widget runs modally. A box's own event loop sits above the test on the
// stack, so boxes are looked for by a timer, never by a waiting loop; each one seen is recorded and
// confirmed (or closed by its cross).

#include "ui/KyMsgBox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

struct seen_box {
    QString title;
    QString content;
};

class box_answerer : public QObject {
public:
    explicit box_answerer(const QString &button = QStringLiteral("button_sure"))
        : button_name(button)
    {
        connect(&poll, &QTimer::timeout, this, &box_answerer::look);
        poll.start(10);
    }

    QList<seen_box> seen;

    // The boxes seen so far, as "title: content", for readable comparisons.
    QStringList texts() const
    {
        QStringList list;
        for (const seen_box &box : seen)
            list << box.title + QStringLiteral(": ") + box.content;
        return list;
    }

private:
    void look()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<KyMsgBox *>(widget);
            if (!box || !box->isVisible() || answered.contains(box))
                continue;
            answered << box;
            seen << seen_box { box->findChild<QLabel *>(QStringLiteral("title_text"))->text(),
                               box->findChild<QLabel *>(QStringLiteral("content"))->text() };
            QTest::mouseClick(box->findChild<QAbstractButton *>(button_name), Qt::LeftButton);
        }
    }

    QString button_name;
    QTimer poll;
    QList<QPointer<KyMsgBox>> answered;
};
