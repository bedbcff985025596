#pragma once

#include <QString>

// A whole resource or disk file as UTF-8 text; empty when it cannot be opened.
QString read_text_file(const QString &path);
