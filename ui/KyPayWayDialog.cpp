/*
 * Lets the user pick a payment channel from the shop service's list. The list is filled at
 * construction from the data already held, and refilled each time the service reports new
 * channels, which showing the dialog asks for. Each channel is a KyPayWayItem row. The list's
 * current row decides which row is marked and which id selected_id holds, and the confirm button
 * reports that id through pay_channel_cliecked() and closes. A second, separately styled scroll
 * bar beside the list mirrors the list's own.
 */
#include "ui/KyPayWayDialog.h"

#include "api/api_service.h"
#include "api/shop_service.h"
#include "base/read_text_file.h"
#include "model/app_data.h"
#include "ui/KyPayWayItem.h"
#include "ui/frameless.h"
#include "ui_KyPayWayDialog.h"

#include <QDebug>
#include <QListWidgetItem>
#include <QScrollBar>

KyPayWayDialog::KyPayWayDialog(QWidget *parent)
    : KyBaseDialog(parent)
    , ui(std::make_unique<Ui::KyPayWayDialog>())
{
    ui->setupUi(this);
    frameless::set_up(this, frameless::on_close::release, frameless::help_hint::none);
    setStyleSheet(read_text_file(QStringLiteral(":/qss/pay_way.qss")));
    // On the bar itself: the dialog's own sheet would otherwise hide the scroll-bar sheet from it.
    ui->verticalScrollBar->setStyleSheet(read_text_file(QStringLiteral(":/qss/ui_scrollbar_01.qss")));

    connect(ui->button_close, &QToolButton::clicked, this, &QDialog::close);
    connect(shop_service::instance(), &shop_service::pay_channel_updated, this,
            &KyPayWayDialog::fill_channels);
    connect(ui->sure_button, &QPushButton::clicked, this, &KyPayWayDialog::sure_pay_way);
    tie_scroll_bars();
    fill_channels();
}

KyPayWayDialog::~KyPayWayDialog() = default;

void KyPayWayDialog::showEvent(QShowEvent *event)
{
    KyBaseDialog::showEvent(event);
    // Each show asks for fresh channels; the answer comes back through pay_channel_updated into
    // fill_channels().
    api_service::get_pay_channel();
}

void KyPayWayDialog::tie_scroll_bars()
{
    QScrollBar *own = ui->ways->verticalScrollBar();
    QScrollBar *beside = ui->verticalScrollBar;
    // Hidden until the list has something to scroll; from then on it takes the list's range.
    beside->setVisible(false);
    connect(own, &QScrollBar::rangeChanged, this, [beside](int min, int max) {
        beside->setRange(min, max);
        beside->setVisible(max > min);
    });
    // Tied both ways; the two do not loop, since a scroll bar emits valueChanged only when its
    // value really changes.
    connect(own, &QScrollBar::valueChanged, beside, &QScrollBar::setValue);
    connect(beside, &QScrollBar::valueChanged, own, &QScrollBar::setValue);
}

void KyPayWayDialog::fill_channels()
{
    // Clearing moves the current row to nothing; the rows being removed must not be told about it.
    disconnect(ui->ways, &QListWidget::currentItemChanged, this, &KyPayWayDialog::on_current_row_changed);
    ui->ways->clear();
    connect(ui->ways, &QListWidget::currentItemChanged, this, &KyPayWayDialog::on_current_row_changed);

    const QList<pay_channel_item> &channels = app_data::instance().pay_channels.channels;
    for (const pay_channel_item &channel : channels) {
        auto *row = new QListWidgetItem(ui->ways);
        row->setSizeHint(QSize(365, 49));
        auto *item = new KyPayWayItem(ui->ways);
        item->set_channel(channel);
        ui->ways->setItemWidget(row, item);
    }
    if (ui->ways->count() > 0) {
        ui->ways->setCurrentRow(0);
        // Making it current has already marked it; this covers a list that kept row 0 current.
        auto *first = qobject_cast<KyPayWayItem *>(ui->ways->itemWidget(ui->ways->item(0)));
        if (first && !first->is_marked()) {
            first->select_status_changed(true);
            selected_id = first->id();
        }
    }
}

void KyPayWayDialog::on_current_row_changed(QListWidgetItem *current, QListWidgetItem *previous)
{
    // Only rows carrying a KyPayWayItem count; a row without one leaves selected_id as it was.
    if (auto *now = current ? qobject_cast<KyPayWayItem *>(ui->ways->itemWidget(current)) : nullptr) {
        selected_id = now->id();
        now->select_status_changed(true);
    }
    if (auto *before = previous ? qobject_cast<KyPayWayItem *>(ui->ways->itemWidget(previous)) : nullptr)
        before->select_status_changed(false);
}

void KyPayWayDialog::sure_pay_way()
{
    // -1 means no channel was ever current, so there is nothing to report and the dialog stays
    // open.
    if (selected_id == -1)
        return;
    qDebug().nospace() << "KyPayWayDialog::sure_pay_way idx: " << selected_id;
    emit pay_channel_cliecked(selected_id);
    close();
}
