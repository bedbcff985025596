#pragma once

#include "sandbox/service/service_server.h"

#include <QString>
#include <QStringList>

struct service_options {
    service_settings server;
    QString db_path;
    bool help = false;
};

namespace service_options_parser {

// Fills options from argv (without the program name); false with a message on bad input.
bool parse(const QStringList &args, service_options *options, QString *error);
QString usage();
QString default_db_path();

} // namespace service_options_parser
