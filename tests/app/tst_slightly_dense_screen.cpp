// The client on a screen a little denser than 100 % (a 100-dpi monitor gets a factor of about 1.04, here
// 125 %): pictures loaded by path are the plain ones, not the "@2x" twins at four times the pixels.
#include "app/high_dpi.h"
#include "ui/picture_loader.h"

#include <QApplication>
#include <QtTest>

class tst_slightly_dense_screen : public QObject {
    Q_OBJECT

private slots:
    void pictures_are_the_plain_ones_data();
    void pictures_are_the_plain_ones();
    void qt_takes_the_plain_ones_too();
};

void tst_slightly_dense_screen::pictures_are_the_plain_ones_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("form_icon") << QStringLiteral(":/resources/ic_main_kefu.png");
    QTest::newRow("animation_frame") << QStringLiteral(":/resources/normal/normal_1.png");
}

void tst_slightly_dense_screen::pictures_are_the_plain_ones()
{
    QFETCH(QString, path);
    QVERIFY(qApp->devicePixelRatio() > 1.2 && qApp->devicePixelRatio() < 1.5);
    const QImage plain(path);
    QVERIFY(!plain.isNull());

    const QPixmap loaded = load_picture(path);
    QCOMPARE(loaded.devicePixelRatio(), 1.0);
    QCOMPARE(loaded.size(), plain.size());
    const QImage read = read_picture(path);
    QCOMPARE(read.devicePixelRatio(), 1.0);
    QCOMPARE(read.size(), plain.size());
}

void tst_slightly_dense_screen::qt_takes_the_plain_ones_too()
{
    // Style sheets and icons find twins through the same look-up: an icon made from a path with a twin
    // holds the plain picture only.
    const QIcon icon(QStringLiteral(":/resources/ic_main_kefu.png"));
    const QImage plain(QStringLiteral(":/resources/ic_main_kefu.png"));
    QCOMPARE(icon.availableSizes(), QList<QSize> { plain.size() });
    QVERIFY(QFile::exists(QStringLiteral(":/resources/ic_main_kefu@2x.png")));
    // The switch that does it is not left for programs started from here.
    QVERIFY(!qEnvironmentVariableIsSet("QT_HIGHDPI_DISABLE_2X_IMAGE_LOADING"));
}

int main(int argc, char *argv[])
{
    // The offscreen screen reports 100 dpi where a desktop at 100 % reports 96; fixed at 96 so that
    // the factor is exactly the one asked for.
    qputenv("QT_SCALE_FACTOR", "1.25");
    qputenv("QT_FONT_DPI", "96");
    QStandardPaths::setTestModeEnabled(true);
    enable_high_dpi_scaling();
    QApplication app(argc, argv);
    use_plain_pictures_below_twin_ratio();
    tst_slightly_dense_screen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_slightly_dense_screen.moc"
