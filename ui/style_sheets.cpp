/*
 * Joins the named ":/qss/" sheets in list order, each followed by a newline.
 */
#include "ui/style_sheets.h"

#include "base/read_text_file.h"

QString style_sheets::load(const QStringList &names)
{
    QString sheet;
    for (const QString &name : names)
        sheet += read_text_file(QStringLiteral(":/qss/") + name) + QLatin1Char('\n');
    return sheet;
}
