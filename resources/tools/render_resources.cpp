// Renders the product's pictures at build time: reads manifest.txt beside the SVG sources, writes one PNG per
// line (or one per frame for an animation) and a .qrc that lists them under the prefix "/resources".
// Every picture is written twice from the same source: at its size, and as its "@2x" twin at twice the
// pixel size, which Qt picks on high-density screens.
//
// Manifest lines, fields separated by blanks:
//   OUTPUT.png svg/SOURCE.svg [WIDTHxHEIGHT] [colour=#RRGGBB] [shadow=BLUR,OFFSET_Y,#AARRGGBB]
//   PREFIX @KIND WIDTHxHEIGHT frames=COUNT        (writes PREFIX_1.png … PREFIX_COUNT.png)

#include "frame_animations.h"
#include "picture_effects.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStringBuilder>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThreadPool>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// One parsed manifest line. An empty size means the view box size, an empty colour means no
// recolouring, and shadow_blur 0 means no shadow. frames 0 marks a plain picture rather than an
// animation, and line_number labels messages.
struct picture_line {
    int line_number = 0;
    QString output;
    QString source;
    QSize size;
    QString colour;
    int shadow_blur = 0;
    int shadow_offset = 0;
    QColor shadow_colour;
    int frames = 0;
};

// Collects failures from jobs running on pool threads; the mutex serialises appends, and
// messages() returns a copy taken under the lock.
class error_list {
public:
    void add(const QString &message)
    {
        QMutexLocker lock(&mutex_);
        messages_.append(message);
    }
    QStringList messages() const
    {
        QMutexLocker lock(&mutex_);
        return messages_;
    }

private:
    mutable QMutex mutex_;
    QStringList messages_;
};

bool parse_size(const QString &text, QSize *size)
{
    // Each side has 1 to 4 digits, so at most 9999; "0x10" matches but is empty and is rejected
    // below.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,4})x(\\d{1,4})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return false;
    }
    *size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    return !size->isEmpty();
}

// Output names stay inside the output folder: plain relative paths without "..".
bool safe_output(const QString &name)
{
    // "icons/tray_on.png" passes, while "../x.png", "/x.png" and "a.b.png" fail, since any dot but
    // the final ".png" is outside the pattern.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]+(/[A-Za-z0-9_]+)*(\\.png)?$"));
    return pattern.match(name).hasMatch();
}

bool parse_line(const QString &text, int number, picture_line *line, QString *error)
{
    const QStringList fields = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (fields.size() < 2) {
        *error = QStringLiteral("expected an output and a source");
        return false;
    }
    line->line_number = number;
    line->output = fields.at(0);
    line->source = fields.at(1);
    // Options after the source may come in any order; a repeated option overwrites the earlier
    // one, and a field without a known prefix must be a size.
    for (int i = 2; i < fields.size(); ++i) {
        const QString &field = fields.at(i);
        if (field.startsWith(QLatin1String("colour="))) {
            line->colour = field.mid(7);
            if (!QColor::isValidColor(line->colour)) {
                *error = QStringLiteral("bad colour %1").arg(line->colour);
                return false;
            }
        } else if (field.startsWith(QLatin1String("shadow="))) {
            // "shadow=12,4,#40000000" gives blur 12, offset 4 and a colour parsed by QColor. The
            // blur must be positive, while the offset may be zero or negative.
            const QStringList parts = field.mid(7).split(QLatin1Char(','));
            bool blur_ok = false;
            bool offset_ok = false;
            if (parts.size() == 3) {
                line->shadow_blur = parts.at(0).toInt(&blur_ok);
                line->shadow_offset = parts.at(1).toInt(&offset_ok);
                line->shadow_colour = QColor(parts.at(2));
            }
            if (!blur_ok || !offset_ok || !line->shadow_colour.isValid() || line->shadow_blur <= 0) {
                *error = QStringLiteral("bad shadow %1").arg(field);
                return false;
            }
        } else if (field.startsWith(QLatin1String("frames="))) {
            bool ok = false;
            line->frames = field.mid(7).toInt(&ok);
            // Counts from 1 to 1000 are accepted.
            if (!ok || line->frames <= 0 || line->frames > 1000) {
                *error = QStringLiteral("bad frame count %1").arg(field);
                return false;
            }
        } else if (!parse_size(field, &line->size)) {
            *error = QStringLiteral("unknown field %1").arg(field);
            return false;
        }
    }
    if (!safe_output(line->output)) {
        *error = QStringLiteral("bad output name %1").arg(line->output);
        return false;
    }
    // A source beginning with '@' marks an animation; the rest names its kind for
    // make_frame_animation.
    const bool animation = line->source.startsWith(QLatin1Char('@'));
    if (animation
        && (line->frames == 0 || line->size.isEmpty() || line->output.endsWith(QLatin1String(".png")))) {
        *error = QStringLiteral("an animation needs a prefix without .png, a size and frames=COUNT");
        return false;
    }
    if (!animation && (line->frames != 0 || !line->output.endsWith(QLatin1String(".png")))) {
        *error = QStringLiteral("a picture needs an output ending in .png and no frame count");
        return false;
    }
    return true;
}

// Pixels per unit of the manifest's sizes for each variant written; 2 is the "@2x" twin.
const int scales[] = { 1, 2 };

// "a/b.png" at scale 2 is "a/b@2x.png", the name Qt's high-DPI lookup tries.
QString at_scale(const QString &png, int scale)
{
    return scale == 1 ? png
                      : png.chopped(4) % QLatin1Char('@') % QString::number(scale) % QStringLiteral("x.png");
}

bool write_png(const QImage &image, const QString &path, QString *error)
{
    // mkpath creates the folders of nested names such as "icons/x.png". QSaveFile replaces the
    // target only on commit, so a failed save leaves no half-written PNG.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// Renders one SVG line at the given scale; the aspect ratio of the view box must match the requested size,
// so nothing is ever squeezed.
void render_picture(const picture_line &line, int scale, const QDir &sources, const QDir &outputs,
                    error_list &errors)
{
    const QString where = QStringLiteral("manifest.txt:%1: ").arg(line.line_number);
    QFile file(sources.filePath(line.source));
    if (!file.open(QIODevice::ReadOnly)) {
        errors.add(where % QStringLiteral("cannot read ") % file.fileName());
        return;
    }
    QByteArray svg = file.readAll();
    if (!line.colour.isEmpty()) {
        // Recolouring comes before parsing, so the renderer sees the final colours.
        svg = recolour_svg(svg, line.colour);
    }
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        errors.add(where % line.source % QStringLiteral(" is no valid SVG"));
        return;
    }
    const QSizeF box = renderer.viewBoxF().size();
    // Without a size, the view box size is rounded to whole pixels.
    const QSize size = line.size.isEmpty() ? box.toSize() : line.size;
    const double wanted = static_cast<double>(size.width()) / size.height();
    const double drawn = box.width() / box.height();
    // A view box of 24x24 asked for at 48x47 gives 48/47 ≈ 1.021, off by more than 2 percent and
    // rejected; 48x48 passes.
    if (std::abs(wanted / drawn - 1.0) > 0.02) {
        errors.add(
            where
            % QStringLiteral("the size %1x%2 distorts the view box of ").arg(size.width()).arg(size.height())
            % line.source);
        return;
    }
    QImage image = render_svg(svg, size * scale);
    if (line.shadow_blur > 0) {
        // Blur and offset are in units, so multiplying by the scale gives the @2x twin the same
        // shadow at twice the pixels.
        add_shadow(image, line.shadow_blur * scale, line.shadow_offset * scale, line.shadow_colour);
    }
    QString error;
    if (!write_png(image, outputs.filePath(at_scale(line.output, scale)), &error)) {
        errors.add(where % error);
    }
}

bool write_qrc(const QStringList &files, const QDir &outputs, const QString &path, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    const QDir qrc_folder = QFileInfo(path).absoluteDir();
    QTextStream out(&file);
    out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/resources\">\n";
    for (const QString &name : files) {
        // The alias is the listed name, so each picture is found under ":/resources/" plus that
        // name. The file path is relative to the qrc's folder, where rcc resolves it.
        out << "    <file alias=\"" << name << "\">" << qrc_folder.relativeFilePath(outputs.filePath(name))
            << "</file>\n";
    }
    out << "  </qresource>\n</RCC>\n";
    out.flush();
    // The qrc is replaced only when every byte was written.
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "render_resources: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Fonts and SVG need a GUI application object, but never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Offscreen is set only when unset, so a platform chosen by the caller is kept.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A private runtime folder keeps the platform plugin from warning on machines without a session.
    QTemporaryDir runtime;
    // The temporary folder lives until main returns and is removed then; it is used only when no
    // runtime folder is set and it was created.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name plus three arguments.
    if (args.size() != 4) {
        return fail(QStringLiteral("usage: render_resources SOURCE_DIR OUTPUT_DIR QRC_FILE"));
    }
    const QDir sources(args.at(1));
    const QDir outputs(args.at(2));
    if (!QDir().mkpath(outputs.absolutePath())) {
        return fail(QStringLiteral("cannot create %1").arg(outputs.absolutePath()));
    }
    // A missing font only warns; rendering goes on.
    if (!QFontDatabase().families().contains(QStringLiteral("WenQuanYi Micro Hei"))) {
        std::fprintf(stderr,
                     "render_resources: warning: font \"WenQuanYi Micro Hei\" is missing, "
                     "Chinese text in pictures may not render\n");
    }

    QFile manifest(sources.filePath(QStringLiteral("manifest.txt")));
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return fail(QStringLiteral("cannot read %1").arg(manifest.fileName()));
    }
    std::vector<picture_line> lines;
    QStringList files;
    QSet<QString> seen;
    int number = 0;
    while (!manifest.atEnd()) {
        ++number;
        // number counts every line, blank ones too, so messages point at the file's real lines.
        const QString text = QString::fromUtf8(manifest.readLine()).trimmed();
        if (text.isEmpty()) {
            continue;
        }
        picture_line line;
        QString error;
        if (!parse_line(text, number, &line, &error)) {
            return fail(QStringLiteral("manifest.txt:%1: %2").arg(number).arg(error));
        }
        QStringList produced;
        if (line.frames > 0) {
            for (int i = 1; i <= line.frames; ++i) {
                produced.append(line.output % QLatin1Char('_') % QString::number(i) % QStringLiteral(".png"));
            }
        } else {
            produced.append(line.output);
        }
        for (const QString &name : produced) {
            // A name produced twice anywhere in the manifest stops the run before any rendering,
            // as two jobs would write one file.
            if (seen.contains(name)) {
                return fail(QStringLiteral("manifest.txt:%1: %2 is made twice").arg(number).arg(name));
            }
            seen.insert(name);
            for (int scale : scales) {
                // Each name is listed at scale 1, then as its @2x twin; this list becomes the qrc.
                files.append(at_scale(name, scale));
            }
        }
        lines.push_back(line);
    }

    error_list errors;
    std::vector<std::unique_ptr<frame_animation>> animations;
    std::vector<std::function<void()>> jobs;
    for (const picture_line &line : lines) {
        for (int scale : scales) {
            if (line.frames == 0) {
                // The line is captured by reference into lines, which does not change after this
                // point, so the reference holds while jobs run.
                jobs.emplace_back([&line, scale, &sources, &outputs, &errors] {
                    render_picture(line, scale, sources, outputs, errors);
                });
                continue;
            }
            QString error;
            // Each animation line gets one object per scale, built on this thread; a failure stops
            // the run before any job starts.
            auto animation
                = make_frame_animation(line.source.mid(1), line.size, line.frames, sources, &error, scale);
            if (!animation) {
                return fail(QStringLiteral("manifest.txt:%1: %2").arg(line.line_number).arg(error));
            }
            // The raw pointer stays valid because animations owns the object until main returns,
            // after waitForDone.
            const frame_animation *frames = animation.get();
            animations.push_back(std::move(animation));
            for (int i = 0; i < line.frames; ++i) {
                const QString name
                    = line.output % QLatin1Char('_') % QString::number(i + 1) % QStringLiteral(".png");
                const QString path = outputs.filePath(at_scale(name, scale));
                // Frame index i is written under the name i + 1, so files run from 1 to COUNT.
                jobs.emplace_back([frames, i, path, &errors] {
                    QString failure;
                    if (!write_png(frames->frame(i), path, &failure)) {
                        errors.add(failure);
                    }
                });
            }
        }
    }
    QThreadPool pool;
    for (const auto &job : jobs) {
        // QRunnable::create wraps each function, and the pool deletes the runnables after they
        // run.
        pool.start(QRunnable::create(job));
    }
    pool.waitForDone();
    // Errors are read only after every job has finished.
    const QStringList failures = errors.messages();
    for (const QString &message : failures) {
        std::fprintf(stderr, "render_resources: %s\n", qPrintable(message));
    }
    if (!failures.isEmpty()) {
        // Any failure stops before the qrc is written, so the qrc only ever lists a complete set.
        return 1;
    }
    QString error;
    if (!write_qrc(files, outputs, args.at(3), &error)) {
        return fail(error);
    }
    return 0;
}
