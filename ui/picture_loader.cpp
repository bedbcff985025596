#include "ui/picture_loader.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>

namespace {

// The densest screen decides, as for QIcon: on a mixed set-up the sharp picture is drawn smaller on the
// plain screen rather than blurred on the dense one.
qreal densest_ratio()
{
    const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return app ? app->devicePixelRatio() : 1.0;
}

// The file to read for `path` and the device pixel ratio it was drawn for.
QString best_file(const QString &path, qreal *ratio)
{
    *ratio = 1.0;
    // The twin nearest in size. A screen of about 100 dpi gets a pass-through factor a few percent
    // above 1, which keeps the plain picture.
    const qreal target = densest_ratio();
    if (target < twin_picture_ratio)
        return path;
    return qt_findAtNxFile(path, target, ratio);
}

} // namespace

void use_plain_pictures_below_twin_ratio()
{
    if (densest_ratio() >= twin_picture_ratio)
        return;
    // Qt reads this switch once, at its first look-up for a twin, and keeps it: it is set for that one
    // look-up and then put back, so that programs started from here (a browser) do not inherit it.
    static const char switch_name[] = "QT_HIGHDPI_DISABLE_2X_IMAGE_LOADING";
    const bool was_set = qEnvironmentVariableIsSet(switch_name);
    const QByteArray old_value = qgetenv(switch_name);
    qputenv(switch_name, "1");
    qt_findAtNxFile(QStringLiteral(":/resources/ic_tray.png"), 2.0, nullptr);
    if (was_set)
        qputenv(switch_name, old_value);
    else
        qunsetenv(switch_name);
}

QPixmap load_picture(const QString &path)
{
    qreal ratio = 1.0;
    QPixmap pixmap(best_file(path, &ratio));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QSize picture_size(const QString &path)
{
    qreal ratio = 1.0;
    const QSize stored = QImageReader(best_file(path, &ratio)).size();
    if (!stored.isValid())
        return QSize(0, 0);
    return (QSizeF(stored) / ratio).toSize();
}

QImage read_picture(const QString &path)
{
    qreal ratio = 1.0;
    QImage image(best_file(path, &ratio));
    image.setDevicePixelRatio(ratio);
    return image;
}
