/*
 * One payment-channel row: set_channel() shows the name and keeps the id and server for the
 * dialog. select_status_changed() records the mark, which fill_channels() reads through
 * is_marked(), and swaps the mark picture.
 */
#include "ui/KyPayWayItem.h"

#include "ui/picture_loader.h"
#include "ui_KyPayWayItem.h"

#include <QDebug>
#include <QPixmap>

KyPayWayItem::KyPayWayItem(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KyPayWayItem>())
{
    ui->setupUi(this);
}

KyPayWayItem::~KyPayWayItem() = default;

void KyPayWayItem::set_channel(const pay_channel_item &channel)
{
    ui->name->setText(channel.pay_name);
    channel_server = channel.pay_server;
    channel_id = channel.id;
}

void KyPayWayItem::select_status_changed(bool selected)
{
    qDebug().nospace() << "KyPayWayItem::select_status_changed " << selected;
    marked = selected;
    // choose_01 is the chosen picture, choose_02 the plain one.
    ui->choose_state->setPixmap(
        load_picture(selected ? QStringLiteral(":/resources/pay_way/ic_pay_way_choose_01.png")
                              : QStringLiteral(":/resources/pay_way/ic_pay_way_choose_02.png")));
}
