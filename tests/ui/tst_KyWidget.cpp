#include "ui/KyBaseDialog.h"
#include "ui/KyWidget.h"

#include <QMouseEvent>
#include <QtTest>

class tst_KyWidget : public QObject {
    Q_OBJECT
private slots:
    void press_clicks_data();
    void press_clicks();
};

void tst_KyWidget::press_clicks_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("left") << int(Qt::LeftButton);
    QTest::newRow("right") << int(Qt::RightButton);
    QTest::newRow("middle") << int(Qt::MiddleButton);
}

void tst_KyWidget::press_clicks()
{
    QFETCH(int, button);
    // Inside a draggable dialog, as the clickable areas of the client's dialogs are.
    KyBaseDialog dialog;
    dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog.resize(200, 200);
    dialog.move(50, 50);
    auto *area = new KyWidget(&dialog);
    area->setGeometry(20, 20, 100, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPoint start = dialog.pos();
    QSignalSpy clicked(area, &KyWidget::clicked);

    QTest::mousePress(area, Qt::MouseButton(button), Qt::NoModifier, QPoint(10, 10));
    QCOMPARE(clicked.count(), 1);
    // The press ends at the area: the dialog behind it must not start a drag from it.
    QMouseEvent move(QEvent::MouseMove, QPoint(90, 90), dialog.mapToGlobal(QPoint(90, 90)), Qt::NoButton,
                     Qt::MouseButton(button), Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    QCOMPARE(dialog.pos(), start);
    QTest::mouseRelease(area, Qt::MouseButton(button), Qt::NoModifier, QPoint(10, 10));
    QCOMPARE(clicked.count(), 1);
}

QTEST_MAIN(tst_KyWidget)
#include "tst_KyWidget.moc"
