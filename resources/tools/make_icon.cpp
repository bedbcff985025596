// Draws the application icon of the Windows program: one SVG rendered at the sizes Explorer and the
// task bar ask for, stored as PNG images in a .ico file (the form Windows reads since Vista).
//
//   tervan_make_icon SOURCE.svg OUTPUT.ico

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cstdio>
#include <vector>

namespace {

QByteArray png_at(QSvgRenderer &renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tervan_make_icon SOURCE.svg OUTPUT.ico\n");
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "tervan_make_icon: cannot read %s\n", argv[1]);
        return 1;
    }

    const int sizes[] = { 16, 24, 32, 48, 64, 256 };
    std::vector<QByteArray> images;
    for (int size : sizes)
        images.push_back(png_at(renderer, size));

    QSaveFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "tervan_make_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint16 count = static_cast<quint16>(images.size());
    out << quint16(0) << quint16(1) << count; // reserved, type 1 = icon, image count
    quint32 offset = 6 + 16 * count;
    for (size_t i = 0; i < images.size(); ++i) {
        // A width or height of 0 stands for 256.
        const quint8 side = static_cast<quint8>(sizes[i] >= 256 ? 0 : sizes[i]);
        out << side << side << quint8(0) << quint8(0) << quint16(1) << quint16(32)
            << quint32(images[i].size()) << offset;
        offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray &png : images)
        out.writeRawData(png.constData(), png.size());
    return file.commit() ? 0 : 1;
}
