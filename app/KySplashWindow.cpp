#include "app/KySplashWindow.h"

#include "api/api_service.h"
#include "api/config_service.h"
#include "app/TervanApplication.h"
#include "ui/KyMsgBox.h"
#include "ui/KySFAnimation.h"
#include "ui/frameless.h"
#include "ui_KySplashWindow.h"

#include <QCloseEvent>

KySplashWindow::KySplashWindow(QWidget *parent)
    : KyBaseNoFrameLessWindow(parent)
    , ui(std::make_unique<Ui::KySplashWindow>())
{
    ui->setupUi(this);
    frameless::set_up(this, frameless::on_close::release);

    animation = new KySFAnimation(60, 30, QStringLiteral(":/resources/loading/loading"), this);
    animation->installEventFilter(this);
    animation->start(0);

    api_service::get_notice();

    connect(config_service::instance(), &config_service::config_updated, this,
            &KySplashWindow::slot_config_updated);
    connect(config_service::instance(), &config_service::config_failed, this,
            &KySplashWindow::slot_config_failed);
}

KySplashWindow::~KySplashWindow() = default;

void KySplashWindow::slot_config_updated()
{
    if (auto *app = TervanApplication::instance())
        app->open_main_window();
    setVisible(false);
    hide();
    animation->stop();
}

void KySplashWindow::slot_config_failed(int code, const QString &msg)
{
    auto *box = new KyMsgBox();
    box->set_title(QStringLiteral("提示"))
        ->set_content(code < 0 ? msg : QStringLiteral("获取配置失败,请检查网络后重试!"))
        ->set_button_visible(true, false);
    if (code < 0)
        connect(box, &KyMsgBox::sured, box, [] { QCoreApplication::exit(0); });
    else
        connect(box, &KyMsgBox::sured, this, [] { api_service::get_config(); });
    connect(box, &KyMsgBox::canceled, box, [] { QCoreApplication::exit(0); });
    box->exec();
}

void KySplashWindow::closeEvent(QCloseEvent *event)
{
    // run() owns the window on its stack while delete-on-close is set: a close request from the
    // window system must not schedule a second release. The window goes away with the start-up
    // sequence, never by a close.
    event->ignore();
}

bool KySplashWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The animation takes the size of its frame; keep it centred whatever size the frames have.
    if (watched == animation && event->type() == QEvent::Resize)
        animation->move((width() - animation->width()) / 2, (height() - animation->height()) / 2);
    return KyBaseNoFrameLessWindow::eventFilter(watched, event);
}
