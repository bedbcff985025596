#pragma once

#include <QString>
#include <QStringList>

// Widgets that carry sheets of their own (beside the application's ui.qss) read them from ":/qss/".
namespace style_sheets {

// The named sheets of ":/qss/" joined in the given order; a sheet that cannot be read adds nothing.
QString load(const QStringList &names);

} // namespace style_sheets
