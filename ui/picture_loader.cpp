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
    const qreal target = app ? app->devicePixelRatio() : 1.0;
    // The twin nearest in size. A screen of about 100 dpi gets a pass-through factor a few percent
    // above 1: the plain picture drawn that little larger looks the same, where the twin would cost
    // four times the pixels to decode, hold and shrink to half.
    if (target < 1.5)
        return path;
    return qt_findAtNxFile(path, target, ratio);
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
