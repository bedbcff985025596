// The client on a screen at 200 %: the window keeps its logical size and every kind of picture it draws
// (form icons and labels, pictures set in code, style sheet backgrounds, animation frames, the tray icon)
// comes from the "@2x" twin, drawn pixel for pixel rather than enlarged from the 1x picture.
#include "app/high_dpi.h"
#include "base/read_text_file.h"
#include "model/app_data.h"
#include "ui/KyMainCommonMenu.h"
#include "ui/KyMainLoginMenu.h"
#include "ui/KySFAnimation.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// What a row draws, in device pixels, and the picture it should have been drawn from.
struct drawn_picture {
    QImage image;
    QString source;
    bool top_left_part = false; // a background cut off by its widget
};

// Mean absolute difference per channel (0 to 255) of two pictures of one size, premultiplied.
double difference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar *p = x.constScanLine(row);
        const uchar *q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; ++i)
            sum += std::abs(p[i] - q[i]);
    }
    return sum / (x.width() * x.height() * 4.0);
}

// The widget's own painting (no children, no window background) in device pixels.
QImage render_alone(QWidget *widget)
{
    const qreal ratio = widget->devicePixelRatioF();
    QImage image(widget->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

QImage icon_image(const QIcon &icon, const QSize &size)
{
    return icon.pixmap(size).toImage();
}

void sample_user()
{
    user_data &user = app_data::instance().user;
    user.id = 10001;
    user.vip_level = 4;
    user.class_expire
        = QDateTime::currentDateTime().addDays(30).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

using picture_drawer = std::function<drawn_picture(MainWindow *, QSystemTrayIcon *)>;
Q_DECLARE_METATYPE(picture_drawer)

class tst_high_dpi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void main_window_keeps_its_logical_size();
    void pictures_come_from_their_twins_data();
    void pictures_come_from_their_twins();

private:
    QSystemTrayIcon tray;
    std::unique_ptr<MainWindow> window;
};

void tst_high_dpi::initTestCase()
{
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    qApp->setStyleSheet(read_text_file(QStringLiteral(":/qss/ui.qss")));
    sample_user();
    window = std::make_unique<MainWindow>(&tray);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_high_dpi::main_window_keeps_its_logical_size()
{
    QCOMPARE(window->size(), QSize(800, 500));
    QCOMPARE(window->devicePixelRatioF(), 2.0);
    QCOMPARE(window->grab().size(), QSize(1600, 1000));
}

void tst_high_dpi::pictures_come_from_their_twins_data()
{
    QTest::addColumn<picture_drawer>("draw");
    using row = picture_drawer;
    QTest::newRow("form_button_icon") << row([](MainWindow *w, QSystemTrayIcon *) {
        auto *button = w->findChild<QToolButton *>(QStringLiteral("button_kefu"));
        return drawn_picture { icon_image(button->icon(), QSize(20, 20)),
                               QStringLiteral(":/resources/ic_main_kefu@2x.png") };
    });
    QTest::newRow("form_label_pixmap") << row([](MainWindow *w, QSystemTrayIcon *) {
        // The speaker before the notice line; the form calls it plainly "label".
        QImage image;
        for (QLabel *label : w->findChildren<QLabel *>(QStringLiteral("label"))) {
            if (label->minimumSize() == QSize(18, 16))
                image = label->pixmap(Qt::ReturnByValue).toImage();
        }
        return drawn_picture { image, QStringLiteral(":/resources/ic_main_notice@2x.png") };
    });
    QTest::newRow("code_label_pixmap") << row([](MainWindow *w, QSystemTrayIcon *) {
        w->show_account_view(MainWindow::logged_in_view);
        auto *menu = w->findChild<KyMainCommonMenu *>();
        menu->refresh_user_info();
        auto *badge = menu->findChild<QLabel *>(QStringLiteral("vip_text"));
        return drawn_picture { badge->pixmap(Qt::ReturnByValue).toImage(),
                               QStringLiteral(":/resources/ic_home_vip_name_04@2x.png") };
    });
    QTest::newRow("style_sheet_border_image") << row([](MainWindow *, QSystemTrayIcon *) {
        QWidget holder;
        auto *button = new QPushButton(&holder);
        button->setWhatsThis(QStringLiteral("blue_95x33"));
        button->setFixedSize(95, 33);
        holder.show();
        if (!QTest::qWaitForWindowExposed(&holder))
            return drawn_picture {};
        return drawn_picture { render_alone(button),
                               QStringLiteral(":/resources/ic_button_blue_95x33_normal@2x.png") };
    });
    QTest::newRow("style_sheet_background_image") << row([](MainWindow *w, QSystemTrayIcon *) {
        w->show_account_view(MainWindow::logged_out_view);
        auto *root = w->findChild<KyMainLoginMenu *>()->findChild<QWidget *>(QStringLiteral("root"));
        return drawn_picture { render_alone(root), QStringLiteral(":/resources/ic_login_menu_back@2x.png"),
                               true };
    });
    QTest::newRow("animation_frame") << row([](MainWindow *, QSystemTrayIcon *) {
        KySFAnimation animation(60, 30, QStringLiteral(":/resources/normal/normal"));
        animation.start(0);
        animation.stop();
        if (animation.size() != QSize(240, 240))
            return drawn_picture {};
        return drawn_picture { render_alone(&animation),
                               QStringLiteral(":/resources/normal/normal_1@2x.png") };
    });
    QTest::newRow("tray_icon") << row([](MainWindow *, QSystemTrayIcon *t) {
        return drawn_picture { icon_image(t->icon(), QSize(64, 64)),
                               QStringLiteral(":/resources/ic_tray@2x.png") };
    });
}

void tst_high_dpi::pictures_come_from_their_twins()
{
    QFETCH(picture_drawer, draw);
    const drawn_picture drawn = draw(window.get(), &tray);
    QImage twin(drawn.source);
    QVERIFY(!twin.isNull());
    QVERIFY2(!drawn.image.isNull(), "nothing was drawn");
    QCOMPARE(drawn.image.devicePixelRatio(), 2.0);
    // The 1x picture enlarged is what a screen at 200 % would show without the twin: blurred edges.
    const QImage single(QString(drawn.source).remove(QStringLiteral("@2x")));
    QImage enlarged = single.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                          .scaled(twin.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (drawn.top_left_part) {
        QCOMPARE(drawn.image.width(), twin.width());
        QVERIFY(drawn.image.height() > 100 && drawn.image.height() <= twin.height());
        twin = twin.copy(QRect(QPoint(0, 0), drawn.image.size()));
        enlarged = enlarged.copy(QRect(QPoint(0, 0), drawn.image.size()));
    }
    QCOMPARE(drawn.image.size(), twin.size());
    const double from_twin = difference(drawn.image, twin);
    const double from_enlarged = difference(drawn.image, enlarged);
    QVERIFY2(from_twin < 0.5 && from_twin < from_enlarged / 4,
             qPrintable(QStringLiteral("differs from the twin by %1, from the enlarged 1x picture by %2")
                            .arg(from_twin)
                            .arg(from_enlarged)));
}

int main(int argc, char *argv[])
{
    // 200 % as the tests ask for it. The offscreen screen reports 100 dpi where a desktop at 100 % reports
    // 96, which the pass-through factor would otherwise add as 4 % on top.
    qputenv("QT_SCALE_FACTOR", "2");
    qputenv("QT_FONT_DPI", "96");
    QStandardPaths::setTestModeEnabled(true);
    enable_high_dpi_scaling();
    QApplication app(argc, argv);
    tst_high_dpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_high_dpi.moc"
