#include "ui/picture_loader.h"

#include <QGuiApplication>
#include <QIcon>

namespace {

// The file to read for `path` and the device pixel ratio it was drawn for.
QString best_file(const QString &path, qreal *ratio)
{
    // The densest screen decides, as for QIcon: on a mixed set-up the sharp picture is drawn smaller on
    // the plain screen rather than blurred on the dense one.
    const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    *ratio = 1.0;
    return qt_findAtNxFile(path, app ? app->devicePixelRatio() : 1.0, ratio);
}

} // namespace

QPixmap load_picture(const QString &path)
{
    qreal ratio = 1.0;
    QPixmap pixmap(best_file(path, &ratio));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QImage read_picture(const QString &path)
{
    qreal ratio = 1.0;
    QImage image(best_file(path, &ratio));
    image.setDevicePixelRatio(ratio);
    return image;
}
