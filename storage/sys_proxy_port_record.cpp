#include "storage/sys_proxy_port_record.h"

#include "storage/app_settings.h"

#include <QSettings>

namespace {

const QString key = QStringLiteral("sys_proxy_port");

} // namespace

QString sys_proxy_port_key()
{
    return key;
}

// The system proxy is applied on the core manager's worker thread. The shared settings object
// belongs to the GUI thread, so each call works on an object of its own for the same file, which
// QSettings allows from any thread.
int load_sys_proxy_port()
{
    const QSettings settings(app_settings()->fileName(), QSettings::IniFormat);
    bool ok = false;
    const int port = settings.value(key, 0).toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : 0;
}

void save_sys_proxy_port(int port)
{
    QSettings settings(app_settings()->fileName(), QSettings::IniFormat);
    // A started core's record wrote it already, in the same flush as the core's id.
    bool ok = false;
    if (settings.contains(key) && settings.value(key).toInt(&ok) == port && ok)
        return;
    settings.setValue(key, port);
    settings.sync();
}
