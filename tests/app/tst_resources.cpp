#include "base/read_text_file.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>

// Every resource path the program names must load, and every picture must have its "@2x" twin for dense
// screens: the sources are scanned at test time, so a path added anywhere in the code, a form or a style
// sheet is checked without touching this test.
class tst_resources : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void path_loads_data();
    void path_loads();
    void pictures_are_loaded_the_way_qt_finds_their_twins();

private:
    // path -> the source files that name it
    QMap<QString, QStringList> named;
};

namespace {

constexpr int animation_frames = 60;

bool is_frame_prefix(const QString &path)
{
    return !path.endsWith(QLatin1Char('/')) && !path.section(QLatin1Char('/'), -1).contains(QLatin1Char('.'));
}

QString problem_with_picture(const QString &path)
{
    const QImage image(path);
    if (image.isNull() || image.size().isEmpty())
        return QStringLiteral("%1 does not load").arg(path);
    const QString twin_path = path.left(path.lastIndexOf(QLatin1Char('.'))) + QStringLiteral("@2x.png");
    const QImage twin(twin_path);
    if (twin.size() != image.size() * 2)
        return QStringLiteral("%1 has no twin of twice its size").arg(path);
    return QString();
}

QString problem_with(const QString &path)
{
    if (path.endsWith(QLatin1String(".qss")))
        return read_text_file(path).trimmed().isEmpty() ? QStringLiteral("empty or missing style sheet")
                                                        : QString();
    if (path.endsWith(QLatin1Char('/'))) {
        const QDir dir(path);
        return dir.exists() && !dir.isEmpty() ? QString() : QStringLiteral("missing or empty folder");
    }
    if (is_frame_prefix(path)) {
        for (int i = 1; i <= animation_frames; ++i) {
            const QString frame = path + QLatin1Char('_') + QString::number(i) + QStringLiteral(".png");
            const QString problem = problem_with_picture(frame);
            if (!problem.isEmpty())
                return problem;
        }
        return QString();
    }
    return problem_with_picture(path);
}

} // namespace

void tst_resources::initTestCase()
{
    const QDir root(QStringLiteral(TERVAN_SOURCE_DIR));
    // In C++ the path stands in quotes; in a style sheet inside url(...), with or without quotes.
    const QRegularExpression pattern(QStringLiteral(R"(:/(?:resources|qss)/[A-Za-z0-9_./\-]*)"));
    const QStringList folders { QStringLiteral("app"),  QStringLiteral("ui"),  QStringLiteral("model"),
                                QStringLiteral("core"), QStringLiteral("api"), QStringLiteral("qss") };
    int files = 0;
    for (const QString &folder : folders) {
        QDirIterator it(root.filePath(folder),
                        { QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.qss"),
                          QStringLiteral("*.ui") },
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            ++files;
            const QString text = read_text_file(file);
            QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
            while (matches.hasNext()) {
                QString path = matches.next().captured(0);
                // A sentence may end right after a path.
                while (path.endsWith(QLatin1Char('.')))
                    path.chop(1);
                named[path] << root.relativeFilePath(file);
            }
        }
    }
    QVERIFY2(files > 10, "the sources were not found");
    QVERIFY2(named.contains(QStringLiteral(":/qss/ui.qss")),
             "the scan misses paths that are plainly in the code");
    QVERIFY(named.contains(QStringLiteral(":/resources/loading/loading")));
}

void tst_resources::path_loads_data()
{
    QTest::addColumn<QString>("path");
    for (auto it = named.cbegin(); it != named.cend(); ++it)
        QTest::newRow(qPrintable(it.key())) << it.key();
}

void tst_resources::path_loads()
{
    QFETCH(QString, path);
    const QString problem = problem_with(path);
    QVERIFY2(problem.isEmpty(),
             qPrintable(problem + QStringLiteral(" (named in ") + named.value(path).join(QStringLiteral(", "))
                        + QLatin1Char(')')));
}

// Qt 5 looks for the "@2x" twin in QIcon and in style sheets, but not in QPixmap(path) or QImage(path): a
// picture loaded that way is drawn enlarged and blurred on a dense screen. Code goes through
// load_picture(); forms, whose <pixmap> properties uic turns into QPixmap(path), name it as their pixmap
// function.
void tst_resources::pictures_are_loaded_the_way_qt_finds_their_twins()
{
    const QDir root(QStringLiteral(TERVAN_SOURCE_DIR));
    const QRegularExpression bare_load(
        QStringLiteral(R"(\bQ(?:Pixmap|Image)\s*\(\s*(?:QStringLiteral\s*\(\s*)?":/resources/)"));
    QStringList offenders;
    int forms = 0;
    for (const QString &folder : { QStringLiteral("app"), QStringLiteral("ui") }) {
        QDirIterator it(root.filePath(folder),
                        { QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui") },
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString text = read_text_file(file);
            if (file.endsWith(QLatin1String(".ui"))) {
                if (!text.contains(QLatin1String("<pixmap>")))
                    continue;
                ++forms;
                if (!text.contains(QLatin1String("<pixmapfunction>load_picture</pixmapfunction>")))
                    offenders << root.relativeFilePath(file)
                            + QStringLiteral(": <pixmap> without load_picture");
            } else if (bare_load.match(text).hasMatch()) {
                offenders << root.relativeFilePath(file)
                        + QStringLiteral(": QPixmap or QImage of a resource path");
            }
        }
    }
    QVERIFY2(forms > 3, "the forms were not found");
    QVERIFY2(offenders.isEmpty(), qPrintable(offenders.join(QStringLiteral("; "))));
}

QTEST_MAIN(tst_resources)
#include "tst_resources.moc"
