/*
 * Checks the KyMsgBox dialog: its window flags and attributes, default texts, fixed sizes, the
 * look it takes from the application style sheet, its chainable setters, and which signal each way
 * of dismissing it emits. Every test creates a parentless box; because the box deletes itself on
 * close, a QPointer turning null is how tests observe destruction, and tests that never close the
 * box delete it themselves.
 */
#include "base/read_text_file.h"
#include "ui/KyMsgBox.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

class tst_KyMsgBox : public QObject {
    Q_OBJECT
private slots:
    void form();
    void look();
    void sizes();
    void setters_chain();
    void buttons_data();
    void buttons();
    void exec_deletes_box();

private:
    template<typename T> static T *part(KyMsgBox *box, const char *name)
    {
        auto *found = box->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no %s in the box", name);
        return found;
    }
};

void tst_KyMsgBox::form()
{
    QPointer<KyMsgBox> box = new KyMsgBox();
    // The flags are compared as one integer, so any added or missing flag fails the check.
    QCOMPARE(int(box->windowFlags()), 0x10803);
    QVERIFY(box->testAttribute(Qt::WA_TranslucentBackground));
    // Delete-on-close is what makes the QPointers null after a dismissal in the buttons and exec
    // tests.
    QVERIFY(box->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(box->size(), QSize(417, 246));
    QCOMPARE(part<QLabel>(box, "title_text")->text(), QStringLiteral("提示"));
    QCOMPARE(part<QLabel>(box, "content")->text(), QString());
    QCOMPARE(part<QPushButton>(box, "button_sure")->text(), QStringLiteral("确定"));
    QCOMPARE(part<QPushButton>(box, "button_cancel")->text(), QStringLiteral("取消"));
    delete box;
}

void tst_KyMsgBox::look()
{
    // The look comes from the sheets: the box's own frame and text, and the application sheet's
    // "blue_150x36" class for its buttons.
    qApp->setStyleSheet(read_text_file(QStringLiteral(":/qss/ui.qss")));
    // The sheet is applied before the box is built, so its widgets are styled from creation.
    QPointer<KyMsgBox> box = new KyMsgBox();
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    const QImage shot = box->grab().toImage();
    // One pixel near the top is sampled in the title bar, the other at mid-height in the white
    // body.
    QCOMPARE(shot.pixelColor(box->width() / 2, 4), QColor(0x74, 0xB2, 0xF7));
    QCOMPARE(shot.pixelColor(box->width() / 2, 120), QColor(Qt::white));
    QLabel *title_text = part<QLabel>(box, "title_text");
    QCOMPARE(title_text->font().pixelSize(), 14);
    QVERIFY(title_text->font().bold());
    QCOMPARE(title_text->palette().color(QPalette::WindowText), QColor(Qt::white));
    QLabel *content = part<QLabel>(box, "content");
    QCOMPARE(content->font().pixelSize(), 16);
    QCOMPARE(content->palette().color(QPalette::WindowText), QColor(0x30, 0x30, 0x30));
    QCOMPARE(content->width(), 390);
    QPushButton *sure = part<QPushButton>(box, "button_sure");
    QCOMPARE(sure->whatsThis(), QStringLiteral("blue_150x36"));
    QCOMPARE(sure->font().pixelSize(), 17);
    QCOMPARE(part<QPushButton>(box, "button_cancel")->font().pixelSize(), 17);
    delete box;
    // Clearing the sheet keeps this look from leaking into later tests.
    qApp->setStyleSheet(QString());
}

void tst_KyMsgBox::sizes()
{
    QPointer<KyMsgBox> box = new KyMsgBox();
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QCOMPARE(box->size(), QSize(417, 246));
    QCOMPARE(part<QWidget>(box, "title")->height(), 37);
    QCOMPARE(part<QWidget>(box, "buttons")->height(), 73);
    QCOMPARE(part<QWidget>(box, "title_text_prefix")->size(), QSize(2, 12));
    QCOMPARE(part<QToolButton>(box, "button_close")->size(), QSize(25, 25));
    QCOMPARE(part<QPushButton>(box, "button_sure")->size(), QSize(150, 36));
    delete box;
}

void tst_KyMsgBox::setters_chain()
{
    auto *box = new KyMsgBox();
    // Each setter returns the box itself, so the calls chain and the result equals the original
    // pointer.
    KyMsgBox *same = box->set_title(QStringLiteral("错误"))
                         ->set_content(QStringLiteral("验证码错误"))
                         ->set_button_text(QStringLiteral("重试"), QStringLiteral("放弃"))
                         ->set_button_visible(true, false);
    QCOMPARE(same, box);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QCOMPARE(part<QLabel>(box, "title_text")->text(), QStringLiteral("错误"));
    QCOMPARE(part<QLabel>(box, "content")->text(), QStringLiteral("验证码错误"));
    QCOMPARE(part<QPushButton>(box, "button_sure")->text(), QStringLiteral("重试"));
    QCOMPARE(part<QPushButton>(box, "button_cancel")->text(), QStringLiteral("放弃"));
    QVERIFY(part<QPushButton>(box, "button_sure")->isVisible());
    QVERIFY(!part<QPushButton>(box, "button_cancel")->isVisible());
    delete box;
}

void tst_KyMsgBox::buttons_data()
{
    // A button's object name, or "Escape" for the key, or "window_close" for a close request from
    // the window system.
    QTest::addColumn<QString>("action");
    // sured and canceled are the expected signal counts; every dismissal except the sure button
    // counts as a cancel.
    QTest::addColumn<int>("sured");
    QTest::addColumn<int>("canceled");
    QTest::newRow("sure") << QStringLiteral("button_sure") << 1 << 0;
    QTest::newRow("cancel") << QStringLiteral("button_cancel") << 0 << 1;
    QTest::newRow("cross_cancels") << QStringLiteral("button_close") << 0 << 1;
    QTest::newRow("escape_cancels") << QStringLiteral("Escape") << 0 << 1;
    QTest::newRow("window_close_cancels") << QStringLiteral("window_close") << 0 << 1;
}

void tst_KyMsgBox::buttons()
{
    QFETCH(QString, action);
    QFETCH(int, sured);
    QFETCH(int, canceled);

    QPointer<KyMsgBox> box = new KyMsgBox();
    QSignalSpy sured_spy(box.data(), &KyMsgBox::sured);
    QSignalSpy canceled_spy(box.data(), &KyMsgBox::canceled);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));

    if (action == QLatin1String("Escape")) {
        QTest::keyClick(box, Qt::Key_Escape);
    } else if (action == QLatin1String("window_close")) {
        QCloseEvent close_request;
        // The close event goes to the QWindow, the way a close request from the window system
        // arrives, not to the widget.
        QCoreApplication::sendEvent(box->windowHandle(), &close_request);
    } else {
        QTest::mouseClick(box->findChild<QAbstractButton *>(action), Qt::LeftButton);
    }
    QCOMPARE(sured_spy.count(), sured);
    QCOMPARE(canceled_spy.count(), canceled);
    // The box is hidden at once, but deletion is deferred, so QTRY waits for the pointer to turn
    // null.
    QVERIFY(!box.isNull() && !box->isVisible());
    QTRY_VERIFY(box.isNull());
}

void tst_KyMsgBox::exec_deletes_box()
{
    // The calling pattern of the client: a parentless box run modally, answered by its cross.
    QPointer<KyMsgBox> box = new KyMsgBox();
    box->set_title(QStringLiteral("提示"))->set_content(QStringLiteral("确定退出吗?"));
    QSignalSpy sured_spy(box.data(), &KyMsgBox::sured);
    QSignalSpy canceled_spy(box.data(), &KyMsgBox::canceled);
    // The single shot runs inside exec()'s own event loop; the lambda captures the QPointer by
    // value, so it sees the box vanish.
    QTimer::singleShot(0, this, [box] {
        QTRY_VERIFY(box && box->isVisible());
        QTest::mouseClick(box->findChild<QToolButton *>(QStringLiteral("button_close")), Qt::LeftButton);
    });
    box->exec();
    // By the time exec() returns, the box has already been deleted.
    QVERIFY(box.isNull());
    QCOMPARE(canceled_spy.count(), 1);
    QCOMPARE(sured_spy.count(), 0);
}

QTEST_MAIN(tst_KyMsgBox)
#include "tst_KyMsgBox.moc"
