/*
 * Tests the generated picture resources and the tool that renders them. A manifest in the
 * resources folder lists each output picture with its SVG or animation source, size and frame
 * count. Data functions turn it into rows, and the tests check each embedded picture's size, alpha
 * and @2x twin. Other tests run the render tool as a separate process on temporary sources,
 * expecting exit code 1 and no output for bad manifests, and exact files plus a resource list for
 * a good one. Animations from make_frame_animation are checked to loop smoothly.
 */
#include "frame_animations.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

struct manifest_entry {
    QString output;
    QString source;
    QSize size;
    int frames = 0;
};

// Each line is split at spaces into output, source and optional fields. A "WxH" field without '='
// sets the size, "frames=N" sets the frame count, and other fields are ignored here. Lines with
// fewer than two fields are skipped, and an unreadable manifest yields no entries, which the entry
// count check then fails.
QList<manifest_entry> read_manifest()
{
    QList<manifest_entry> entries;
    QFile file(QStringLiteral(TERVAN_RESOURCES_DIR "/manifest.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return entries;
    }
    while (!file.atEnd()) {
        const QStringList fields
            = QString::fromUtf8(file.readLine()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 2) {
            continue;
        }
        manifest_entry entry;
        entry.output = fields.at(0).trimmed();
        entry.source = fields.at(1).trimmed();
        for (const QString &raw : fields.mid(2)) {
            const QString field = raw.trimmed();
            const QStringList size = field.split(QLatin1Char('x'));
            if (field.startsWith(QLatin1String("frames="))) {
                entry.frames = field.mid(7).toInt();
            } else if (size.size() == 2 && !field.contains(QLatin1Char('='))) {
                entry.size = QSize(size.at(0).toInt(), size.at(1).toInt());
            }
        }
        // Without a given size, an SVG source takes its own default size. A source starting with
        // '@' names an animation and keeps an empty size.
        if (entry.size.isEmpty() && !entry.source.startsWith(QLatin1Char('@'))) {
            entry.size = QSvgRenderer(QStringLiteral(TERVAN_RESOURCES_DIR "/") + entry.source).defaultSize();
        }
        entries.append(entry);
    }
    return entries;
}

// Mean absolute difference per channel, 0 to 255.
double difference(const QImage &a, const QImage &b)
{
    // Both images are converted so each pixel is four bytes, and the loop assumes they share a
    // size. Example: two 2x2 images differing by 10 in one channel of one pixel give 10 / 16 =
    // 0.625.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar *p = x.constScanLine(row);
        const uchar *q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; ++i) {
            sum += std::abs(p[i] - q[i]);
        }
    }
    return sum / (x.width() * x.height() * 4.0);
}

// Runs the tool with the source folder, output folder and resource list path. Returns -1 if it
// runs past 60 seconds or crashes, otherwise its exit code.
int run_renderer(const QString &sources, const QString &outputs)
{
    QProcess renderer;
    renderer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    renderer.start(QStringLiteral(TERVAN_RENDER_TOOL),
                   { sources, outputs, QDir(outputs).filePath(QStringLiteral("pictures.qrc")) });
    if (!renderer.waitForFinished(60000) || renderer.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return renderer.exitCode();
}

const char square_svg[]
    = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\" viewBox=\"0 0 10 10\">"
      "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"currentColor\"/></svg>";

// Lays out a renderer source folder: svg/square.svg, svg/broken.svg and the given manifest.
bool write_sources(const QString &src, const QByteArray &manifest)
{
    // A write succeeds only when every byte was written.
    const auto write = [&src](const QString &name, const QByteArray &bytes) {
        QFile file(src + QLatin1Char('/') + name);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // broken.svg stops inside its rect element, so the renderer sees an invalid SVG. The && chain
    // stops at the first failure.
    return QDir(src).mkpath(QStringLiteral("svg")) && write(QStringLiteral("svg/square.svg"), square_svg)
        && write(QStringLiteral("svg/broken.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect")
        && write(QStringLiteral("manifest.txt"), manifest);
}

} // namespace

class tst_pictures : public QObject {
    Q_OBJECT

private slots:
    void every_picture_is_embedded_at_its_size_data();
    void every_picture_is_embedded_at_its_size();
    void every_picture_has_its_double_size_twin_data();
    void every_picture_has_its_double_size_twin();
    void animations_loop_without_a_jump_data();
    void animations_loop_without_a_jump();
    void renderer_refuses_bad_manifests_data();
    void renderer_refuses_bad_manifests();
    void renderer_writes_pictures_and_resource_list();
};

void tst_pictures::every_picture_is_embedded_at_its_size_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    const QList<manifest_entry> entries = read_manifest();
    // Requiring more than 50 entries keeps a missing or truncated manifest from passing with no
    // rows.
    QVERIFY(entries.size() > 50);
    for (const manifest_entry &entry : entries) {
        if (entry.frames == 0) {
            QTest::newRow(qPrintable(entry.output)) << entry.output << entry.size;
            continue;
        }
        // An animation of N frames is embedded as output_1.png to output_N.png, all at the entry's
        // size.
        for (int i = 1; i <= entry.frames; ++i) {
            const QString path
                = entry.output + QLatin1Char('_') + QString::number(i) + QStringLiteral(".png");
            QTest::newRow(qPrintable(path)) << path << entry.size;
        }
    }
}

void tst_pictures::every_picture_is_embedded_at_its_size()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // Pictures are compiled in under the /resources prefix, as the renderer's resource list
    // declares.
    const QImage image(QStringLiteral(":/resources/") + path);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
}

void tst_pictures::every_picture_has_its_double_size_twin_data()
{
    // Uses the same rows: every single picture, and each animation frame as its own row.
    every_picture_is_embedded_at_its_size_data();
}

// The "@2x" twin is what Qt draws on a screen at twice the density: exactly twice the size, and the same
// drawing (brought down to the 1x size it matches the 1x picture), not an enlarged copy of it.
void tst_pictures::every_picture_has_its_double_size_twin()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    const QImage single(QStringLiteral(":/resources/") + path);
    const QImage twin(QStringLiteral(":/resources/") + path.chopped(4) + QStringLiteral("@2x.png"));
    QVERIFY(!twin.isNull());
    QCOMPARE(twin.size(), size * 2);
    QVERIFY(twin.hasAlphaChannel());
    const QImage reduced = twin.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                               .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Measured against what the 1x picture holds at all, so that thin line icons, where antialiasing
    // differs most between the sizes, are judged as fairly as large cards.
    QImage empty(size, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    // The difference is divided by the 1x picture's own difference from transparent. Example: a
    // reduced twin 3 off on average, against a picture whose content averages 20, gives 0.15 and
    // passes.
    const double from_single = difference(reduced, single) / difference(single, empty);
    QVERIFY2(from_single < 0.3,
             qPrintable(QStringLiteral("differs from the 1x picture by %1 of its content").arg(from_single)));
    // Detail only the larger picture has: an enlarged 1x picture would be its own 2x rendering.
    if (size.width() >= 8 && size.height() >= 8) {
        const QImage enlarged = single.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                    .scaled(size * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Any nonzero difference passes, so this only catches a twin that is exactly the smooth
        // enlargement.
        QVERIFY2(difference(enlarged, twin) > 0, "the twin is the 1x picture enlarged");
    }
}

void tst_pictures::animations_loop_without_a_jump_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("scale");
    // Each animation runs at scale 1 and 2, and the @2x rows expect frames twice the listed size.
    for (int scale : { 1, 2 }) {
        const char *suffix = scale == 1 ? "" : "@2x";
        QTest::addRow("normal%s", suffix) << QStringLiteral("normal") << QSize(240, 240) << scale;
        QTest::addRow("connecting%s", suffix) << QStringLiteral("connecting") << QSize(240, 240) << scale;
        QTest::addRow("connected%s", suffix) << QStringLiteral("connected") << QSize(240, 240) << scale;
        QTest::addRow("loading%s", suffix) << QStringLiteral("loading") << QSize(406, 402) << scale;
    }
}

// Played in a circle, the step from the last frame back to the first must look like any other step, and
// the frames must actually move.
void tst_pictures::animations_loop_without_a_jump()
{
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    QFETCH(int, scale);
    const int count = 60;
    QString error;
    const auto animation
        = make_frame_animation(kind, size, count, QDir(QStringLiteral(TERVAN_RESOURCES_DIR)), &error, scale);
    QVERIFY2(animation, qPrintable(error));
    QList<QImage> frames;
    for (int i = 0; i < count; ++i) {
        frames.append(animation->frame(i));
        QCOMPARE(frames.last().size(), size * scale);
    }
    double largest_step = 0;
    double smallest_step = 255;
    // The neighbour steps give the range, and a zero smallest step means the animation stalls
    // somewhere.
    for (int i = 0; i + 1 < count; ++i) {
        const double step = difference(frames.at(i), frames.at(i + 1));
        largest_step = std::max(largest_step, step);
        smallest_step = std::min(smallest_step, step);
    }
    QVERIFY2(smallest_step > 0, "two neighbouring frames are identical");
    const double wrap = difference(frames.last(), frames.first());
    // The wrap may exceed the largest inner step by 5 percent: with a largest step of 2.0, a wrap
    // of 2.1 passes and 2.11 fails.
    QVERIFY2(wrap <= largest_step * 1.05,
             qPrintable(QStringLiteral("wrap %1, largest step %2").arg(wrap).arg(largest_step)));
}

void tst_pictures::renderer_refuses_bad_manifests_data()
{
    QTest::addColumn<QString>("manifest");
    // Each manifest breaks one rule the renderer enforces: a size that changes the square's
    // aspect, a repeated output, or a path leaving the folder. Others use an unknown field, an
    // absent or invalid source, a malformed colour, an unknown animation, an animation without
    // frames, or frame names that collide with a picture.
    QTest::newRow("distorting_size") << QStringLiteral("a.png svg/square.svg 20x10\n");
    QTest::newRow("same_output_twice")
        << QStringLiteral("a.png svg/square.svg\na.png svg/square.svg 20x20\n");
    QTest::newRow("output_outside_folder") << QStringLiteral("../a.png svg/square.svg\n");
    QTest::newRow("unknown_field") << QStringLiteral("a.png svg/square.svg bold\n");
    QTest::newRow("missing_source") << QStringLiteral("a.png svg/none.svg\n");
    QTest::newRow("invalid_svg") << QStringLiteral("a.png svg/broken.svg\n");
    QTest::newRow("bad_colour") << QStringLiteral("a.png svg/square.svg colour=#12\n");
    QTest::newRow("unknown_animation") << QStringLiteral("spin/spin @spin 10x10 frames=4\n");
    QTest::newRow("animation_without_frames") << QStringLiteral("normal/normal @normal 10x10\n");
    // Frame 1 of animation n would be written as n_1.png, the name the first line already takes.
    QTest::newRow("frames_clash_with_picture")
        << QStringLiteral("n_1.png svg/square.svg\nn @normal 10x10 frames=2\n");
}

void tst_pictures::renderer_refuses_bad_manifests()
{
    QFETCH(QString, manifest);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(write_sources(dir.filePath(QStringLiteral("src")), manifest.toUtf8()));

    // Exit code 1 is the refusal. Neither the resource list nor a.png may exist, so the renderer
    // writes nothing when any line is bad.
    QCOMPARE(run_renderer(dir.filePath(QStringLiteral("src")), dir.filePath(QStringLiteral("out"))), 1);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/pictures.qrc"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/a.png"))));
}

void tst_pictures::renderer_writes_pictures_and_resource_list()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The manifest holds a blank line the renderer must skip, a nested output folder, a shadow and
    // a three-frame animation.
    QVERIFY(write_sources(dir.filePath(QStringLiteral("src")),
                          "red.png svg/square.svg 24x24 colour=#FF0000\n\nsub/shade.png svg/square.svg "
                          "shadow=2,1,#80000000\nspin/spin @connecting 32x32 frames=3\n"));

    QCOMPARE(run_renderer(dir.filePath(QStringLiteral("src")), dir.filePath(QStringLiteral("out"))), 0);
    const QImage red(dir.filePath(QStringLiteral("out/red.png")));
    QCOMPARE(red.size(), QSize(24, 24));
    QCOMPARE(red.pixelColor(12, 12), QColor(Qt::red));
    // shade.png has no size, so it takes the square SVG's 10x10 default.
    QCOMPARE(QImage(dir.filePath(QStringLiteral("out/sub/shade.png"))).size(), QSize(10, 10));
    QCOMPARE(QImage(dir.filePath(QStringLiteral("out/spin/spin_3.png"))).size(), QSize(32, 32));
    // frames=3 yields exactly spin_1 to spin_3.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out/spin/spin_4.png"))));
    const QImage red_twin(dir.filePath(QStringLiteral("out/red@2x.png")));
    QCOMPARE(red_twin.size(), QSize(48, 48));
    // The @2x twin keeps the fill colour at its centre.
    QCOMPARE(red_twin.pixelColor(24, 24), QColor(Qt::red));
    // The shadow's blur and offset grow with the picture.
    QCOMPARE(QImage(dir.filePath(QStringLiteral("out/sub/shade@2x.png"))).size(), QSize(20, 20));
    QCOMPARE(QImage(dir.filePath(QStringLiteral("out/spin/spin_3@2x.png"))).size(), QSize(64, 64));

    QFile qrc(dir.filePath(QStringLiteral("out/pictures.qrc")));
    QVERIFY(qrc.open(QIODevice::ReadOnly));
    const QByteArray text = qrc.readAll();
    QVERIFY(text.contains("prefix=\"/resources\""));
    for (const char *name : { "red.png", "red@2x.png", "sub/shade.png", "sub/shade@2x.png", "spin/spin_1.png",
                              "spin/spin_2.png", "spin/spin_3.png", "spin/spin_3@2x.png" }) {
        // Each file must appear with an alias equal to its path, under the /resources prefix
        // checked above.
        QVERIFY2(text.contains(QByteArray("<file alias=\"") + name + "\">" + name + "</file>"), name);
    }
}

QTEST_MAIN(tst_pictures)
#include "tst_pictures.moc"
