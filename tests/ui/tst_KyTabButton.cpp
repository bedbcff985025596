/*
 * Checks the tab button: its fixed size and default text, a check state that a click sets but
 * never clears, an onchecked signal raised only on a real change, and the background, text colour
 * and icon that follow the state. initTestCase writes two icons of different sizes into a
 * temporary folder, so a test can tell which icon is shown from its size alone. Background colours
 * are read from a drawn pixel of the back label, and text colours from the text label's palette.
 */
#include "ui/KyTabButton.h"

#include <QLabel>
#include <QtTest>

class tst_KyTabButton : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void form();
    void click_data();
    void click();
    void set_checked_data();
    void set_checked();
    void icons_follow_state();

private:
    // Lives as long as the test object, so both icon paths stay valid for every test.
    QTemporaryDir dir;
    QString on_icon;
    QString off_icon;
};

namespace {

// What the user sees of the coloured background: a pixel of the background label as drawn.
QColor back_colour(KyTabButton &button)
{
    // Grabbing renders the label with whatever sheet applies, so the pixel is the colour actually
    // drawn rather than the one in a palette.
    button.ensurePolished();
    return button.findChild<QLabel *>(QStringLiteral("back"))->grab().toImage().pixelColor(4, 4);
}

QColor text_colour(KyTabButton &button)
{
    button.ensurePolished();
    return button.findChild<QLabel *>(QStringLiteral("text"))->palette().color(QPalette::WindowText);
}

// The unchecked background has the checked RGB with zero alpha; same_look then compares only
// alpha, so a grabbed pixel of any colour with alpha 0 matches it.
const QColor checked_back(87, 133, 211);
const QColor unchecked_back(87, 133, 211, 0);
const QColor checked_text(255, 255, 255);
const QColor unchecked_text(44, 81, 123);

// A fully transparent pixel carries no colour: only its transparency is compared then.
bool same_look(const QColor &seen, const QColor &wanted)
{
    return wanted.alpha() == 0 ? seen.alpha() == 0 : seen == wanted;
}

QImage icon_image(KyTabButton &button)
{
    // A label without a pixmap yields a null image, which the unloadable-path check relies on.
    return button.findChild<QLabel *>(QStringLiteral("icon"))->pixmap(Qt::ReturnByValue).toImage();
}

} // namespace

// on.png is 16×16 white and off.png is 12×12 dark blue.
void tst_KyTabButton::initTestCase()
{
    QVERIFY(dir.isValid());
    on_icon = dir.filePath(QStringLiteral("on.png"));
    off_icon = dir.filePath(QStringLiteral("off.png"));
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QVERIFY(image.save(on_icon));
    image = QImage(12, 12, QImage::Format_ARGB32);
    image.fill(Qt::darkBlue);
    QVERIFY(image.save(off_icon));
}

void tst_KyTabButton::form()
{
    KyTabButton button;
    // Before set_icons the background is drawn yellow, as checked below.
    QCOMPARE(button.size(), QSize(144, 35));
    QVERIFY(!button.is_checked());
    QCOMPARE(button.findChild<QLabel *>(QStringLiteral("text"))->text(), QStringLiteral("用户中心"));
    // Yellow until the owner gives it its icons: a tab nobody set up stands out.
    QCOMPARE(back_colour(button), QColor(255, 255, 0));
    button.set_text(QStringLiteral("商城"));
    QCOMPARE(button.findChild<QLabel *>(QStringLiteral("text"))->text(), QStringLiteral("商城"));
}

void tst_KyTabButton::click_data()
{
    QTest::addColumn<bool>("checked_before");
    QTest::addColumn<int>("mouse_button");
    QTest::addColumn<int>("emissions");
    // Any mouse button checks an unchecked tab; a click on a checked tab emits nothing and leaves
    // it checked.
    QTest::newRow("unchecked_left_click_checks") << false << int(Qt::LeftButton) << 1;
    QTest::newRow("unchecked_right_click_checks") << false << int(Qt::RightButton) << 1;
    QTest::newRow("checked_click_emits_nothing") << true << int(Qt::LeftButton) << 0;
}

void tst_KyTabButton::click()
{
    QFETCH(bool, checked_before);
    QFETCH(int, mouse_button);
    QFETCH(int, emissions);

    KyTabButton button;
    button.set_icons(on_icon, off_icon);
    button.set_checked(checked_before);
    // Shown and exposed so the click on the child label goes through real event delivery.
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy spy(&button, &KyTabButton::onchecked);

    // On the text label: the press reaches the button through its child like a real click.
    QTest::mouseClick(button.findChild<QLabel *>(QStringLiteral("text")), Qt::MouseButton(mouse_button));
    QCOMPARE(spy.count(), emissions);
    if (emissions)
        QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(button.is_checked());
    QCOMPARE(back_colour(button), checked_back);
    QCOMPARE(text_colour(button), checked_text);

    // A second click never unchecks it.
    spy.clear();
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(spy.count(), 0);
    QVERIFY(button.is_checked());
}

void tst_KyTabButton::set_checked_data()
{
    QTest::addColumn<bool>("from");
    QTest::addColumn<bool>("to");
    QTest::addColumn<int>("emissions");
    QTest::addColumn<QColor>("back");
    QTest::addColumn<QColor>("text");
    // onchecked fires only when the value changes and carries the new value; setting the same
    // value again emits nothing, yet the look must still match the state.
    QTest::newRow("check") << false << true << 1 << checked_back << checked_text;
    QTest::newRow("uncheck") << true << false << 1 << unchecked_back << unchecked_text;
    QTest::newRow("checked_again_emits_nothing") << true << true << 0 << checked_back << checked_text;
    QTest::newRow("unchecked_again_emits_nothing") << false << false << 0 << unchecked_back << unchecked_text;
}

void tst_KyTabButton::set_checked()
{
    QFETCH(bool, from);
    QFETCH(bool, to);
    QFETCH(int, emissions);
    QFETCH(QColor, back);
    QFETCH(QColor, text);

    KyTabButton button;
    button.set_icons(on_icon, off_icon);
    button.set_checked(from);
    QSignalSpy spy(&button, &KyTabButton::onchecked);
    button.set_checked(to);
    QCOMPARE(spy.count(), emissions);
    if (emissions)
        QCOMPARE(spy.at(0).at(0).toBool(), to);
    QCOMPARE(button.is_checked(), to);
    // On failure the message prints the grabbed colour as #AARRGGBB.
    QVERIFY2(same_look(back_colour(button), back), qPrintable(back_colour(button).name(QColor::HexArgb)));
    QCOMPARE(text_colour(button), text);
}

void tst_KyTabButton::icons_follow_state()
{
    KyTabButton button;
    // The spy is set up before set_icons to prove that setting icons emits nothing.
    QSignalSpy spy(&button, &KyTabButton::onchecked);
    button.set_icons(on_icon, off_icon);
    QCOMPARE(spy.count(), 0);
    // Unchecked shows the 12×12 off icon; checking swaps to the 16×16 on icon at once.
    QCOMPARE(icon_image(button).size(), QSize(12, 12));
    button.set_checked(true);
    QCOMPARE(icon_image(button).size(), QSize(16, 16));
    // A path that cannot be loaded leaves an empty picture.
    button.set_icons(dir.filePath(QStringLiteral("missing.png")), off_icon);
    QVERIFY(icon_image(button).isNull());
}

QTEST_MAIN(tst_KyTabButton)
#include "tst_KyTabButton.moc"
