// Opens the client's windows one after another, as a user would see them, and saves each as a PNG.
// Usage: tervan_screenshots OUTPUT_DIR
#include "app/KySplashWindow.h"
#include "app/read_text_file.h"
#include "ui/KyMsgBox.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

struct shot {
    const char *name;
    std::function<QWidget *()> make;
    int settle_ms; // lets animations reach a representative frame
};

QWidget *message_box(const QString &content, bool with_cancel)
{
    auto *box = new KyMsgBox();
    box->set_title(QStringLiteral("提示"))->set_content(content)->set_button_visible(true, with_cancel);
    // The box would delete itself on close; here the tool owns it.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    return box;
}

QList<shot> shots()
{
    return {
        { "splash", [] { return static_cast<QWidget *>(new KySplashWindow()); }, 700 },
        { "msgbox_two_buttons",
          [] { return message_box(QStringLiteral("退出后将断开当前的加速连接,确定要退出吗?"), true); }, 100 },
        { "msgbox_confirm_only",
          [] { return message_box(QStringLiteral("获取配置失败,请检查网络后重试!"), false); }, 100 },
    };
}

} // namespace

int main(int argc, char *argv[])
{
    // The windows may touch settings; keep the developer's own out of reach.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    QApplication::setOrganizationName(QStringLiteral("tervan520"));
    QApplication::setApplicationName(QStringLiteral("virivovazor"));
    app.setStyleSheet(read_text_file(QStringLiteral(":/qss/ui.qss")));

    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    int failures = 0;
    for (const shot &each : shots()) {
        std::unique_ptr<QWidget> window(each.make());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) {
            std::fprintf(stderr, "%s: window never appeared\n", each.name);
            ++failures;
            continue;
        }
        QTest::qWait(each.settle_ms);
        const QString file = out.filePath(QString::fromLatin1(each.name) + QStringLiteral(".png"));
        if (!window->grab().save(file)) {
            std::fprintf(stderr, "%s: cannot write %s\n", each.name, qPrintable(file));
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(file));
    }
    return failures ? 1 : 0;
}
