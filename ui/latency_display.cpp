/*
 * Maps a line_latency measurement to label text and a grade. The grade is stored as a dynamic
 * property, so the style sheet can pick the colour.
 */
#include "ui/latency_display.h"

#include "core/line_latency.h"

#include <QLabel>
#include <QStyle>
#include <QVariant>

namespace latency_display {

QString text(int measured, int subscription_ms)
{
    if (measured == line_latency::not_measured)
        return QString::number(subscription_ms) + QStringLiteral("ms");
    if (measured == line_latency::failed)
        return QStringLiteral("超时");
    return QString::number(measured) + QStringLiteral("ms");
}

QString grade(int measured)
{
    if (measured == line_latency::not_measured)
        return {};
    // A failed test passes neither check and ends as "slow". For example, 150 gives "medium" and
    // 400 gives "slow".
    if (measured != line_latency::failed && measured < 150)
        return QStringLiteral("fast");
    if (measured != line_latency::failed && measured < 400)
        return QStringLiteral("medium");
    return QStringLiteral("slow");
}

void apply(QLabel *label, int measured, int subscription_ms)
{
    label->setText(text(measured, subscription_ms));
    const QString g = grade(measured);
    // An unchanged grade skips the repolish, and only the text is updated.
    if (label->property("latency").toString() == g)
        return;
    label->setProperty("latency", g);
    // Property selectors are matched when the style polishes the widget.
    label->style()->unpolish(label);
    label->style()->polish(label);
}

} // namespace latency_display
