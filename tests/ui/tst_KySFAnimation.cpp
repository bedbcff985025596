#include "ui/KySFAnimation.h"
#include "ui/KyStillBackdrop.h"

#include <QtTest>

// Frames are small single-colour pictures of different sizes on disk, so each drawn frame can be
// told apart by colour and by the size the widget takes.
class tst_KySFAnimation : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void interval_data();
    void interval();
    void plays_by_its_timer();
    void wraps_from_last_frame_to_first();
    void draws_current_frame_at_its_size();
    void stop_then_start_shows_first_frame();
    void missing_frame_draws_nothing();
    void zero_rate_or_count_is_harmless();
    void frames_are_read_when_due();
    void timer_rests_while_window_hidden();
    void later_loops_draw_kept_changes_data();
    void later_loops_draw_kept_changes();
    void hiding_drops_kept_changes();
    void later_loops_repaint_only_what_changes();
    void still_background_looks_the_same_and_is_not_repainted();

private:
    static QRgb colour(int frame) { return qRgb(40 * frame, 255 - 40 * frame, 128); }
    static QSize frame_size(int frame) { return QSize(20 + frame, 10 + frame); }

    QTemporaryDir dir;
    QString prefix;
    static constexpr int frames = 5;
};

namespace {

// Counts paint events and keeps a copy of what was painted last.
class paint_probe : public QObject {
public:
    explicit paint_probe(QWidget *widget)
        : QObject(widget)
        , target(widget)
    {
        widget->installEventFilter(this);
    }
    int paints = 0;
    QRegion painted; // the areas of all paint events counted

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == target && event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent *>(event)->region();
        }
        return false;
    }

private:
    QWidget *target;
};

// Opaque frames of one size that differ in parts: a square that moves and a bar that grows, over a
// fixed background. Frame `index` counts from 0.
QImage moving_frame(int index)
{
    QImage image(48, 32, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    for (int y = 0; y < 32; ++y)
        image.setPixel(index * 3 % 48, y, qRgb(200, 10 * index, 90));
    for (int x = 0; x < 4 + index * 5 && x < 48; ++x)
        image.setPixel(x, 30, qRgb(255, 255, 255));
    for (int y = 10; y < 16; ++y) {
        for (int x = 0; x < 6; ++x)
            image.setPixel((index * 7 + x) % 48, y, qRgb(20 * index, 250, 40));
    }
    return image;
}

bool save_moving_frames(const QString &prefix, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!moving_frame(i).save(prefix + QLatin1Char('_') + QString::number(i + 1)
                                  + QStringLiteral(".png")))
            return false;
    }
    return true;
}

// Half-see-through frames: a square that moves over nothing.
bool save_translucent_frames(const QString &prefix, int count)
{
    for (int i = 0; i < count; ++i) {
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        for (int y = 5; y < 25; ++y) {
            for (int x = 0; x < 12; ++x)
                image.setPixel(i * 9 + x, y, qRgba(250, 20, 20, 128));
        }
        if (!image.save(prefix + QLatin1Char('_') + QString::number(i + 1) + QStringLiteral(".png")))
            return false;
    }
    return true;
}

// A window with a coloured background, a card under the animation's holder and a label over it.
struct card_scene {
    QWidget window;
    QWidget *card;
    KySFAnimation *animation;
    QWidget *over;

    card_scene(const QString &prefix, int count, bool still)
    {
        window.resize(120, 80);
        window.setStyleSheet(QStringLiteral("QWidget#scene { background: rgb(200, 220, 240); }"
                                            "QWidget#card { background: rgb(30, 140, 60); }"
                                            "QWidget#over { background: rgb(250, 250, 0); }"));
        window.setObjectName(QStringLiteral("scene"));
        window.setAttribute(Qt::WA_StyledBackground);
        card = new QWidget(&window);
        card->setObjectName(QStringLiteral("card"));
        card->setAttribute(Qt::WA_StyledBackground);
        card->setGeometry(10, 10, 50, 40);
        // The animation sits in a holder, as on the acceleration page; the card is the holder's sibling.
        // Qt spares what lies under opaque siblings only, so the holder takes the still background too.
        auto *holder = still ? new KyStillBackdrop(&window) : new QWidget(&window);
        holder->setGeometry(15, 15, 60, 50);
        animation = new KySFAnimation(count, 20, prefix, holder);
        animation->move(5, 5);
        animation->set_still_background(still);
        over = new QWidget(&window);
        over->setObjectName(QStringLiteral("over"));
        over->setAttribute(Qt::WA_StyledBackground);
        over->setGeometry(50, 30, 6, 6);
    }
};

QRgb drawn_colour(KySFAnimation &animation)
{
    return animation.grab().toImage().pixel(3, 3);
}

} // namespace

void tst_KySFAnimation::initTestCase()
{
    QVERIFY(dir.isValid());
    prefix = dir.filePath(QStringLiteral("spin"));
    for (int i = 1; i <= frames; ++i) {
        QImage image(frame_size(i), QImage::Format_ARGB32);
        image.fill(colour(i));
        QVERIFY(image.save(prefix + QLatin1Char('_') + QString::number(i) + QStringLiteral(".png")));
    }
}

void tst_KySFAnimation::interval_data()
{
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("interval");
    QTest::newRow("30fps") << 30 << 33;
    QTest::newRow("25fps") << 25 << 40;
    QTest::newRow("7fps_truncates") << 7 << 142;
}

void tst_KySFAnimation::interval()
{
    QFETCH(int, fps);
    QFETCH(int, interval);
    KySFAnimation animation(frames, fps, prefix);
    QCOMPARE(animation.interval(), interval);
    QVERIFY(!animation.is_running());
    QCOMPARE(animation.current_frame(), 0);
}

void tst_KySFAnimation::plays_by_its_timer()
{
    KySFAnimation animation(60, 30, prefix);
    animation.start(0);
    QVERIFY(animation.is_running());
    QTRY_VERIFY(animation.current_frame() >= 3);
}

void tst_KySFAnimation::wraps_from_last_frame_to_first()
{
    // A slow rate, so that the short stay on the first frame cannot slip between two polls.
    KySFAnimation animation(frames, 2, prefix);
    animation.start(frames - 1);
    QCOMPARE(drawn_colour(animation), colour(frames));
    QTRY_COMPARE(animation.current_frame(), 0);
    QCOMPARE(drawn_colour(animation), colour(1));
}

void tst_KySFAnimation::draws_current_frame_at_its_size()
{
    KySFAnimation animation(frames, 30, prefix);
    animation.resize(200, 200);
    animation.start(2);
    const QImage image = animation.grab().toImage();
    QCOMPARE(animation.size(), frame_size(3));
    QCOMPARE(image.pixel(frame_size(3).width() - 1, frame_size(3).height() - 1), colour(3));
}

void tst_KySFAnimation::stop_then_start_shows_first_frame()
{
    KySFAnimation animation(frames, 1, prefix);
    auto *probe = new paint_probe(&animation);
    animation.show();
    QVERIFY(QTest::qWaitForWindowExposed(&animation));
    probe->paints = 0;
    animation.start(3);
    QTRY_VERIFY(probe->paints > 0);
    QCOMPARE(animation.size(), frame_size(4));

    // stop() rewinds without a repaint: nothing is painted however long the loop runs.
    probe->paints = 0;
    animation.stop();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(probe->paints, 0);
    QVERIFY(!animation.is_running());
    QCOMPARE(animation.current_frame(), 0);
    QCOMPARE(animation.size(), frame_size(4));

    animation.start(0);
    QTRY_VERIFY(probe->paints > 0);
    QVERIFY(animation.is_running());
    QCOMPARE(animation.size(), frame_size(1));
    QCOMPARE(drawn_colour(animation), colour(1));
}

void tst_KySFAnimation::missing_frame_draws_nothing()
{
    // Seven frames wanted, five on disk: the sixth and seventh load as empty pictures.
    QWidget page;
    page.resize(100, 100);
    auto *animation = new KySFAnimation(7, 2, prefix, &page);
    auto *probe = new paint_probe(animation);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    animation->start(5);
    QCOMPARE(animation->size(), QSize(0, 0));

    // The animation comes back with the next frame that exists, even though it was 0x0 meanwhile.
    probe->paints = 0;
    animation->start(4);
    QCOMPARE(animation->size(), frame_size(5));
    QTRY_VERIFY(probe->paints > 0);
    QTRY_COMPARE(animation->current_frame(), 5);
    QCOMPARE(animation->size(), QSize(0, 0));
    QTRY_COMPARE(animation->current_frame(), 0);
    QCOMPARE(animation->size(), frame_size(1));
    QCOMPARE(page.grab().toImage().pixel(2, 2), colour(1));
}

void tst_KySFAnimation::zero_rate_or_count_is_harmless()
{
    KySFAnimation no_rate(frames, 0, prefix);
    QVERIFY(no_rate.interval() > 0);
    // Without frames every tick still steps and repaints; the index stays at 0.
    KySFAnimation no_frames(0, 30, prefix);
    auto *probe = new paint_probe(&no_frames);
    no_frames.resize(10, 10);
    no_frames.show();
    QVERIFY(QTest::qWaitForWindowExposed(&no_frames));
    no_frames.start(0);
    probe->paints = 0;
    QTRY_VERIFY(probe->paints >= 3);
    QCOMPARE(no_frames.current_frame(), 0);
}

void tst_KySFAnimation::frames_are_read_when_due()
{
    // Nothing is read up front: frames written after construction are the ones drawn.
    QTemporaryDir later;
    QVERIFY(later.isValid());
    const QString later_prefix = later.filePath(QStringLiteral("late"));
    KySFAnimation animation(2, 30, later_prefix);
    for (int i = 1; i <= 2; ++i) {
        QImage image(frame_size(i), QImage::Format_ARGB32);
        image.fill(colour(i));
        QVERIFY(image.save(later_prefix + QLatin1Char('_') + QString::number(i) + QStringLiteral(".png")));
    }
    animation.start(1);
    QCOMPARE(animation.size(), frame_size(2));
    // Starting sizes the widget from the file's header; the frame itself is read when painted (a
    // click that starts an animation goes on at once).
    QImage repainted(frame_size(2), QImage::Format_ARGB32);
    repainted.fill(qRgb(7, 8, 9));
    QVERIFY(repainted.save(later_prefix + QStringLiteral("_2.png")));
    QCOMPARE(drawn_colour(animation), qRgb(7, 8, 9));
}

void tst_KySFAnimation::timer_rests_while_window_hidden()
{
    QWidget window;
    window.resize(100, 100);
    auto *animation = new KySFAnimation(frames, 30, prefix, &window);
    animation->show();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    animation->start(0);
    QTRY_VERIFY(animation->current_frame() > 0);

    // Hidden in the tray: still running, but no frame is stepped (the wait is the point here).
    window.hide();
    const int frame_when_hidden = animation->current_frame();
    QTest::qWait(200);
    QVERIFY(animation->is_running());
    QCOMPARE(animation->current_frame(), frame_when_hidden);

    // Started again while hidden, it waits for the window as well.
    animation->start(0);
    QTest::qWait(200);
    QCOMPARE(animation->current_frame(), 0);

    window.show();
    QTRY_VERIFY(animation->current_frame() > 0);
    QCOMPARE(drawn_colour(*animation), colour(animation->current_frame() + 1));
}

void tst_KySFAnimation::later_loops_draw_kept_changes_data()
{
    // From the frame before, by a jump over several kept changes, and across the wrap to the first.
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("in_turn") << QList<int> { 1, 2, 3, 4, 5, 6, 0, 1 };
    QTest::newRow("jumps") << QList<int> { 4, 6, 2, 0, 5 };
    QTest::newRow("wrap_in_a_jump") << QList<int> { 5, 1, 3 };
}

void tst_KySFAnimation::later_loops_draw_kept_changes()
{
    QFETCH(QList<int>, order);
    constexpr int count = 7;
    QTemporaryDir frames_dir;
    QVERIFY(frames_dir.isValid());
    const QString moving_prefix = frames_dir.filePath(QStringLiteral("moving"));
    QVERIFY(save_moving_frames(moving_prefix, count));
    KySFAnimation animation(count, 1, moving_prefix);
    // One loop, each frame in turn, and back to the first.
    for (int i = 0; i <= count; ++i) {
        animation.start(i % count);
        QCOMPARE(animation.grab().toImage().convertToFormat(QImage::Format_RGB32), moving_frame(i % count));
    }
    QVERIFY(animation.kept_bytes() > 0);
    // Less than the decoded frames: only what changes is kept.
    QVERIFY(animation.kept_bytes() < std::size_t(count) * 48 * 32 * 4 / 2);

    // The files are gone: what is drawn now comes from the kept changes, pixel for pixel.
    QVERIFY(frames_dir.remove());
    for (const int frame : order) {
        animation.start(frame);
        QCOMPARE(animation.current_frame(), frame);
        QCOMPARE(animation.grab().toImage().convertToFormat(QImage::Format_RGB32), moving_frame(frame));
    }
}

void tst_KySFAnimation::hiding_drops_kept_changes()
{
    constexpr int count = 4;
    QTemporaryDir frames_dir;
    QVERIFY(frames_dir.isValid());
    const QString moving_prefix = frames_dir.filePath(QStringLiteral("moving"));
    QVERIFY(save_moving_frames(moving_prefix, count));
    QWidget window;
    window.resize(100, 100);
    auto *animation = new KySFAnimation(count, 1, moving_prefix, &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Frames are read when painted.
    for (int i = 0; i <= count; ++i) {
        animation->start(i % count);
        animation->grab();
    }
    QVERIFY(animation->kept_bytes() > 0);
    window.hide();
    QCOMPARE(animation->kept_bytes(), std::size_t(0));

    // Shown again, the frames are read anew: a changed file is what is drawn.
    QImage changed(48, 32, QImage::Format_RGB32);
    changed.fill(qRgb(1, 2, 3));
    QVERIFY(changed.save(moving_prefix + QStringLiteral("_3.png")));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    animation->start(1);
    animation->start(2);
    QCOMPARE(animation->grab().toImage().convertToFormat(QImage::Format_RGB32), changed);
}

void tst_KySFAnimation::later_loops_repaint_only_what_changes()
{
    // Frames alike but for a dot near the top left corner that changes colour.
    constexpr int count = 3;
    QTemporaryDir frames_dir;
    QVERIFY(frames_dir.isValid());
    const QString dot_prefix = frames_dir.filePath(QStringLiteral("dot"));
    for (int i = 0; i < count; ++i) {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(qRgb(30, 60, 90));
        for (int y = 5; y < 9; ++y) {
            for (int x = 5; x < 9; ++x)
                image.setPixel(x, y, qRgb(80 * i, 255, 0));
        }
        QVERIFY(image.save(dot_prefix + QLatin1Char('_') + QString::number(i + 1) + QStringLiteral(".png")));
    }
    // Slow enough that no frame slips between two polls of the waits below.
    KySFAnimation animation(count, 5, dot_prefix);
    auto *probe = new paint_probe(&animation);
    animation.show();
    QVERIFY(QTest::qWaitForWindowExposed(&animation));
    animation.start(0);
    // The first loop reads the frames; from the second on only the dot's tile is repainted.
    QTRY_COMPARE(animation.current_frame(), count - 1);
    QTRY_COMPARE(animation.current_frame(), 0);
    QTRY_COMPARE(animation.current_frame(), 1);
    probe->paints = 0;
    probe->painted = QRegion();
    QTRY_VERIFY(probe->paints >= 2 * count);
    QVERIFY(!probe->painted.isEmpty());
    QVERIFY(QRect(0, 0, 16, 16).contains(probe->painted.boundingRect()));
    QCOMPARE(animation.grab().toImage().pixel(6, 6), qRgb(80 * animation.current_frame(), 255, 0));
}

void tst_KySFAnimation::still_background_looks_the_same_and_is_not_repainted()
{
    constexpr int count = 3;
    QTemporaryDir frames_dir;
    QVERIFY(frames_dir.isValid());
    const QString square_prefix = frames_dir.filePath(QStringLiteral("square"));
    QVERIFY(save_translucent_frames(square_prefix, count));
    card_scene plain(square_prefix, count, false);
    card_scene still(square_prefix, count, true);
    for (card_scene *scene : { &plain, &still }) {
        scene->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scene->window));
        scene->animation->start(0);
    }
    // Its picture of what lies under it is taken on the first tick.
    QTRY_VERIFY(still.animation->testAttribute(Qt::WA_OpaquePaintEvent));
    QVERIFY(!plain.animation->testAttribute(Qt::WA_OpaquePaintEvent));
    // What is stacked over the animation is not in that picture: gone now, it must not show.
    plain.over->hide();
    still.over->hide();

    auto *card_paints = new paint_probe(still.card);
    auto *plain_card_paints = new paint_probe(plain.card);
    const int frame = still.animation->current_frame();
    QTRY_VERIFY(still.animation->current_frame() != frame);
    QTRY_VERIFY(still.animation->current_frame() == frame);
    QCOMPARE(card_paints->paints, 0);
    QVERIFY(plain_card_paints->paints > 0);

    // Frame by frame the two windows look alike.
    for (int i = 0; i < count; ++i) {
        plain.animation->stop();
        still.animation->start(i);
        plain.animation->start(i);
        const QImage expected = plain.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage drawn = still.window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(drawn.size(), expected.size());
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = drawn.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                if (qAbs(qRed(a) - qRed(b)) > 2 || qAbs(qGreen(a) - qGreen(b)) > 2
                    || qAbs(qBlue(a) - qBlue(b)) > 2)
                    QFAIL(qPrintable(QStringLiteral("frame %1 differs at %2,%3").arg(i).arg(x).arg(y)));
            }
        }
    }
}

QTEST_MAIN(tst_KySFAnimation)
#include "tst_KySFAnimation.moc"
