#include "ui/KyTextMovingWidget.h"

#include <QtTest>

// Offsets are relative to the text's own width, so the cases hold for any font.
class tst_KyTextMovingWidget : public QObject {
    Q_OBJECT
private slots:
    void motion_data();
    void motion();
    void empty_text_keeps_bouncing();
    void rests_while_window_hidden();
    void narrowed_widget_brings_text_back();
    void moves_over_a_still_background();
};

namespace {

// from, from±1, …, to
QVector<int> ramp(int from, int to)
{
    QVector<int> values;
    const int step = from <= to ? 1 : -1;
    for (int v = from; v != to + step; v += step)
        values.append(v);
    return values;
}

} // namespace

void tst_KyTextMovingWidget::motion_data()
{
    QTest::addColumn<int>("extra_width"); // widget width minus text width
    QTest::addColumn<int>("set_text_after"); // steps before set_text(); -1 for never
    QTest::addColumn<QVector<int>>("offsets"); // x offset after each step

    QTest::newRow("as_wide_as_widget") << 0 << -1 << QVector<int> { -1, 0, 1, 0, 1, 0, 1 };
    QTest::newRow("shorter_bounces_between_0_and_gap_plus_1")
        << 3 << -1 << (ramp(-1, 4) + ramp(3, 0) + ramp(1, 4) + ramp(3, 2));
    QTest::newRow("one_pixel_wider_swings_between_10_and_minus_11")
        << -1 << -1 << (ramp(-1, -11) + ramp(-10, 10) + ramp(9, -11) + ramp(-10, -8));
    // After three steps the text moves right (offset 1); set_text puts it back at 0, still moving right.
    QTest::newRow("set_text_while_moving_right")
        << 5 << 3 << (QVector<int> { -1, 0, 1 } + ramp(1, 6) + ramp(5, 3));
}

void tst_KyTextMovingWidget::motion()
{
    QFETCH(int, extra_width);
    QFETCH(int, set_text_after);
    QFETCH(QVector<int>, offsets);

    const QString text = QStringLiteral("Tervan加速 公告: 新线路上线");
    KyTextMovingWidget widget;
    widget.set_text(text);
    const int text_width = widget.fontMetrics().horizontalAdvance(text);
    QVERIFY(text_width > 20);
    widget.resize(text_width + extra_width, 30);
    QCOMPARE(widget.x_offset(), 0);
    QCOMPARE(widget.direction(), 0);

    // Stepped by hand; the widget's own timer never fires because no event loop runs here.
    for (int i = 0; i < offsets.size(); ++i) {
        if (i == set_text_after) {
            QVERIFY(widget.direction() != 0);
            widget.set_text(text);
            QCOMPARE(widget.x_offset(), 0);
            QVERIFY(widget.direction() != 0);
        }
        widget.slot_UpdateTextGeometry();
        QVERIFY2(widget.x_offset() == offsets.at(i),
                 qPrintable(QStringLiteral("step %1: offset %2, expected %3")
                                .arg(i + 1)
                                .arg(widget.x_offset())
                                .arg(offsets.at(i))));
    }
}

void tst_KyTextMovingWidget::rests_while_window_hidden()
{
    QWidget window;
    auto *widget = new KyTextMovingWidget(&window);
    widget->resize(100, 20);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(widget->x_offset() > 0, 2000);
    window.hide();
    const int offset = widget->x_offset();
    QTest::qWait(200); // the interval itself is the point: nothing may move meanwhile
    QCOMPARE(widget->x_offset(), offset);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(widget->x_offset() != offset, 2000);
}

void tst_KyTextMovingWidget::empty_text_keeps_bouncing()
{
    // The timer runs for the widget's whole life; an empty text must neither stall nor run away.
    KyTextMovingWidget widget;
    widget.resize(100, 20);
    // Starts at 0 moving left: only the running timer can bring it to the right of 0.
    QTRY_VERIFY_WITH_TIMEOUT(widget.x_offset() > 0, 2000);
    for (int i = 0; i < 500; ++i) {
        widget.slot_UpdateTextGeometry();
        QVERIFY(widget.x_offset() >= -1 && widget.x_offset() <= 101);
    }
}

void tst_KyTextMovingWidget::narrowed_widget_brings_text_back()
{
    // A text moving right far from the left edge when the window narrows below its width must turn
    // back into the swing, not glide off for good.
    const QString text = QStringLiteral("Tervan加速 公告: 新线路上线");
    KyTextMovingWidget widget;
    widget.set_text(text);
    const int text_width = widget.fontMetrics().horizontalAdvance(text);
    widget.resize(text_width + 40, 30);
    while (widget.x_offset() < 30)
        widget.slot_UpdateTextGeometry();
    QVERIFY(widget.direction() != 0);

    widget.resize(text_width - 1, 30);
    for (int i = 0; i < 100; ++i)
        widget.slot_UpdateTextGeometry();
    QVERIFY2(widget.x_offset() >= -11 && widget.x_offset() <= 10,
             qPrintable(QString::number(widget.x_offset())));
}

namespace {

class paint_count : public QObject {
public:
    explicit paint_count(QWidget *widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

void tst_KyTextMovingWidget::moves_over_a_still_background()
{
    // A bar with its own colour, a stripe under the line's right half, the line over both.
    QWidget bar;
    bar.setObjectName(QStringLiteral("bar"));
    bar.setAttribute(Qt::WA_StyledBackground);
    bar.setStyleSheet(QStringLiteral("QWidget#bar { background: rgb(239, 241, 248); }"
                                     "QWidget#stripe { background: rgb(0, 90, 200); }"));
    bar.resize(300, 40);
    auto *stripe = new QWidget(&bar);
    stripe->setObjectName(QStringLiteral("stripe"));
    stripe->setAttribute(Qt::WA_StyledBackground);
    stripe->setGeometry(150, 0, 150, 40);
    // In a plain row, which paints nothing of its own on screen.
    auto *row = new QWidget(&bar);
    row->setGeometry(0, 5, 300, 30);
    auto *line = new KyTextMovingWidget(row);
    line->setGeometry(0, 0, 300, 30);
    line->set_text(QStringLiteral("."));
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));

    auto *under = new paint_count(stripe);
    auto *moved = new paint_count(line);
    QTRY_VERIFY(moved->paints >= 5);
    // Each step repaints the line alone, not what lies under it ...
    QCOMPARE(under->paints, 0);
    // ... which still shows through where the text is not.
    const QImage drawn = bar.grab().toImage();
    QCOMPARE(drawn.pixelColor(20, 32), QColor(239, 241, 248));
    QCOMPARE(drawn.pixelColor(280, 32), QColor(0, 90, 200));
}

QTEST_MAIN(tst_KyTextMovingWidget)
#include "tst_KyTextMovingWidget.moc"
