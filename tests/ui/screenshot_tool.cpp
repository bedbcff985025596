// Opens the client's windows one after another, as a user would see them, and saves each as a PNG.
// Usage: tervan_screenshots OUTPUT_DIR [NAME...]   (only the named pictures when names are given)
// With the client's high-DPI settings: under QT_SCALE_FACTOR=2 the files are NAME@2x.png, twice the pixels.
#include "app/KySplashWindow.h"
#include "app/high_dpi.h"
#include "base/read_text_file.h"
#include "screenshots.h"
#include "support/test_env.h"
#include "ui/KyMsgBox.h"

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

QWidget *message_box(const QString &content, bool with_cancel)
{
    auto *box = new KyMsgBox();
    box->set_title(QStringLiteral("提示"))->set_content(content)->set_button_visible(true, with_cancel);
    // The box would delete itself on close; here the tool owns it.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    return box;
}

// Every style class of the application style sheet on one page, with a list under the scroll-bar sheet.
QWidget *style_classes()
{
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("style_page"));
    // With a selector, so the colour does not cascade into the scroll bar's own sheet.
    page->setStyleSheet(QStringLiteral("QWidget#style_page { background: rgb(239, 241, 248); }"));
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setSpacing(14);
    const struct {
        const char *style;
        const char *text;
        QSize size;
    } buttons[] = {
        { "blue_95x33", "立即升级", { 95, 33 } },    { "blue_150x36", "确定", { 150, 36 } },
        { "blue_375x48", "登录", { 375, 48 } },      { "white_95x35", "下载", { 95, 35 } },
        { "grayStyle01", "获取验证码", { 95, 30 } }, { "underLine01", "忘记密码?", { 80, 36 } },
    };
    int row = 0;
    for (const auto &each : buttons) {
        auto *button = new QPushButton(QString::fromUtf8(each.text), page);
        button->setWhatsThis(QLatin1String(each.style));
        button->setFixedSize(each.size);
        grid->addWidget(new QLabel(QLatin1String(each.style), page), row, 0);
        grid->addWidget(button, row++, 1, Qt::AlignLeft);
    }
    auto *edit = new QLineEdit(page);
    edit->setWhatsThis(QStringLiteral("line_edit_01"));
    edit->setPlaceholderText(QStringLiteral("请输入手机号"));
    edit->setFixedSize(300, 36);
    grid->addWidget(new QLabel(QStringLiteral("line_edit_01"), page), row, 0);
    grid->addWidget(edit, row++, 1, Qt::AlignLeft);
    auto *list = new QListWidget(page);
    // Set on the bar itself: a sheet on the list is not applied to its bar when an ancestor carries a
    // sheet of its own and the list is not yet shown (seen with Qt 5.15).
    list->verticalScrollBar()->setStyleSheet(read_text_file(QStringLiteral(":/qss/ui_scrollbar_01.qss")));
    for (int i = 1; i <= 30; ++i)
        list->addItem(QStringLiteral("香港 %1 号线路").arg(i));
    list->setFixedSize(300, 160);
    grid->addWidget(new QLabel(QStringLiteral("ui_scrollbar_01"), page), row, 0);
    grid->addWidget(list, row++, 1, Qt::AlignLeft);
    return page;
}

const screenshot_registrar foundation_shots({
    { "splash", [] { return static_cast<QWidget *>(new KySplashWindow()); }, 700 },
    { "msgbox_two_buttons",
      [] { return message_box(QStringLiteral("退出后将断开当前的加速连接,确定要退出吗?"), true); }, 100 },
    { "msgbox_confirm_only",
      [] { return message_box(QStringLiteral("获取配置失败,请检查网络后重试!"), false); }, 100 },
    { "style_classes", style_classes, 100 },
});

} // namespace

QList<screenshot> &screenshot_registry()
{
    static QList<screenshot> shots;
    return shots;
}

int main(int argc, char *argv[])
{
    // The windows may touch settings; keep the developer's own out of reach.
    test_env home;

    enable_high_dpi_scaling();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    app.setStyleSheet(read_text_file(QStringLiteral(":/qss/ui.qss")));

    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    QStringList wanted;
    for (int i = 2; i < argc; ++i)
        wanted << QString::fromLocal8Bit(argv[i]);
    const QString suffix = app.devicePixelRatio() > 1.0
        ? QStringLiteral("@%1x").arg(app.devicePixelRatio()) + QStringLiteral(".png")
        : QStringLiteral(".png");
    int failures = 0;
    for (const screenshot &each : screenshot_registry()) {
        if (!wanted.isEmpty() && !wanted.contains(QLatin1String(each.name)))
            continue;
        std::unique_ptr<QWidget> window(each.make());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) {
            std::fprintf(stderr, "%s: window never appeared\n", each.name);
            ++failures;
            continue;
        }
        if (each.prepare)
            each.prepare(window.get());
        QTest::qWait(each.settle_ms);
        const QString file = out.filePath(QString::fromLatin1(each.name) + suffix);
        if (!window->grab().save(file)) {
            std::fprintf(stderr, "%s: cannot write %s\n", each.name, qPrintable(file));
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(file));
    }
    return failures ? 1 : 0;
}
