/*
 * Checks that the frameless dialog and window bases move by exactly the mouse's travel while the
 * left button is held, and not at all otherwise. drag_data lists, for each base, a sequence of
 * mouse steps and the expected shift. drag shows a fresh widget of that base, replays the steps
 * through send, and compares the widget's position before and after. The buttons-held mask is
 * rebuilt by drag from the steps, so the rows only give the button that changed.
 */
#include "ui/KyBaseDialog.h"
#include "ui/KyBaseNoFrameLessWindow.h"

#include <QMouseEvent>
#include <QtTest>

// Both frameless bases share the drag rule; each row runs on both.
class tst_drag : public QObject {
    Q_OBJECT
private slots:
    void drag_data();
    void drag();
};

namespace {

// The global position is mapped through the widget's current place, so a step that follows a drag
// is measured from the moved widget. sendEvent delivers the event at once, with no event loop
// pass.
void send(QWidget *widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// One replayed event; button is the button that changed, NoButton for moves.
struct mouse_step {
    QEvent::Type type;
    QPoint pos;
    Qt::MouseButton button;
};

} // namespace

// Needed before QVector<mouse_step> can be a QTest data column.
Q_DECLARE_METATYPE(QVector<mouse_step>)

void tst_drag::drag_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QVector<mouse_step>>("steps");
    QTest::addColumn<QPoint>("moved_by");

    const auto press = QEvent::MouseButtonPress;
    const auto move = QEvent::MouseMove;
    const auto release = QEvent::MouseButtonRelease;
    // Each scenario becomes two rows, named with the base as prefix.
    for (const char *base : { "dialog", "window" }) {
        QTest::addRow("%s_left_press_move_release", base)
            << QString::fromLatin1(base)
            << QVector<mouse_step> { { press, { 10, 10 }, Qt::LeftButton },
                                     { move, { 40, 25 }, Qt::NoButton },
                                     { release, { 40, 25 }, Qt::LeftButton } }
            << QPoint(30, 15);
        // Steps are widget-local: the first move shifts the widget by (5,0), so local (10,30) lies
        // at start+(15,30), which is (5,20) past the press at start+(10,10).
        QTest::addRow("%s_two_moves_add_up", base)
            << QString::fromLatin1(base)
            << QVector<mouse_step> { { press, { 10, 10 }, Qt::LeftButton },
                                     { move, { 15, 10 }, Qt::NoButton },
                                     { move, { 10, 30 }, Qt::NoButton },
                                     { release, { 10, 30 }, Qt::LeftButton } }
            << QPoint(5, 20);
        QTest::addRow("%s_right_press_does_not_drag", base)
            << QString::fromLatin1(base)
            << QVector<mouse_step> { { press, { 10, 10 }, Qt::RightButton },
                                     { move, { 60, 60 }, Qt::NoButton } }
            << QPoint(0, 0);
        QTest::addRow("%s_move_after_release_does_not_drag", base)
            << QString::fromLatin1(base)
            << QVector<mouse_step> { { press, { 10, 10 }, Qt::LeftButton },
                                     { release, { 10, 10 }, Qt::LeftButton },
                                     { move, { 70, 50 }, Qt::NoButton } }
            << QPoint(0, 0);
        // drag still holds the left button here, since only the right bit is cleared; the row
        // expects the release alone to end the drag.
        QTest::addRow("%s_release_of_other_button_ends_drag", base)
            << QString::fromLatin1(base)
            << QVector<mouse_step> { { press, { 10, 10 }, Qt::LeftButton },
                                     { release, { 10, 10 }, Qt::RightButton },
                                     { move, { 70, 50 }, Qt::NoButton } }
            << QPoint(0, 0);
        QTest::addRow("%s_move_without_press", base)
            << QString::fromLatin1(base) << QVector<mouse_step> { { move, { 70, 50 }, Qt::NoButton } }
            << QPoint(0, 0);
    }
}

void tst_drag::drag()
{
    QFETCH(QString, base);
    QFETCH(QVector<mouse_step>, steps);
    QFETCH(QPoint, moved_by);

    std::unique_ptr<QWidget> widget;
    if (base == QLatin1String("dialog"))
        widget = std::make_unique<KyBaseDialog>();
    else
        widget = std::make_unique<KyBaseNoFrameLessWindow>();
    // Set before show so the flags are in place when the window is created.
    widget->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    widget->resize(200, 150);
    widget->move(100, 100);
    widget->show();
    // pos() is read only once the window is exposed, so placement before the first step is not
    // counted in the shift.
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    const QPoint start = widget->pos();

    // Starts empty; presses add a bit and releases clear it, so a move carries whatever is still
    // held.
    Qt::MouseButtons held;
    for (const mouse_step &step : steps) {
        if (step.type == QEvent::MouseButtonPress)
            held |= step.button;
        else if (step.type == QEvent::MouseButtonRelease)
            held &= ~step.button;
        send(widget.get(), step.type, step.pos, step.button, held);
    }
    // Compares the shift, not the absolute position.
    QCOMPARE(widget->pos() - start, moved_by);
}

QTEST_MAIN(tst_drag)
#include "tst_drag.moc"
