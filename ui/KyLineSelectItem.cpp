/*
 * Fills one line row from a shared ssr_profile. set_line writes the name, people count,
 * subscription delay and note with its colour, and set_chosen swaps the chosen mark's picture.
 * show_delay passes a measurement to latency_display together with the subscription's rtts. A row
 * without a line ignores show_delay and reports node id -1.
 */
#include "ui/KyLineSelectItem.h"

#include "core/line_latency.h"
#include "ui/latency_display.h"
#include "ui/picture_loader.h"
#include "ui_KyLineSelectItem.h"

#include <QPixmap>
#include <QRegularExpression>

namespace {

// The note's colour comes from the subscription and lands in a style sheet: only a plain colour
// (a name, #hex, rgb() or rgba()) is taken, so the text cannot carry other rules.
bool is_plain_colour(const QString &colour)
{
    // '#1a2b3c', 'red' and 'rgba(0, 0, 0, 0.5)' match. 'red;background:x' does not, because ';'
    // and ':' fit no alternative and the pattern is anchored at both ends.
    static const QRegularExpression plain(
        QStringLiteral("^(#[0-9A-Fa-f]{3,8}|[A-Za-z]{1,20}|rgba?\\([0-9., ]{1,40}\\))$"));
    return plain.match(colour).hasMatch();
}

} // namespace

KyLineSelectItem::KyLineSelectItem(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::KyLineSelectItem>())
{
    ui->setupUi(this);
}

KyLineSelectItem::~KyLineSelectItem() = default;

void KyLineSelectItem::set_line(std::shared_ptr<ssr_profile> line)
{
    shown = std::move(line);
    if (!shown)
        return;
    ui->name_text->setText(shown->line_name);
    ui->person_num_text->setText(QString::number(shown->line_person_num));
    ui->delay_text->setText(QString::number(shown->rtts) + QStringLiteral("ms"));
    ui->describe->setText(shown->node_remark);
    // A refused colour yields an empty sheet, so the note falls back to its default styling
    // instead of keeping an earlier colour.
    ui->describe->setStyleSheet(is_plain_colour(shown->node_remark_color)
                                    ? QStringLiteral("color:%1;").arg(shown->node_remark_color)
                                    : QString());
}

void KyLineSelectItem::set_chosen(bool is_chosen)
{
    chosen = is_chosen;
    ui->choosed->setPixmap(load_picture(chosen ? QStringLiteral(":/resources/ic_toggle_01_choosed.png")
                                               : QStringLiteral(":/resources/ic_toggle_01_unchoosed.png")));
}

void KyLineSelectItem::show_delay(int measured)
{
    if (shown)
        latency_display::apply(ui->delay_text, measured, shown->rtts);
}

int KyLineSelectItem::node_id() const
{
    return shown ? shown->node_id : -1;
}
