#pragma once

#include <QString>

// Client of the proxy core's REST external controller. Each call sends one request to the
// manager's current controller address and hands the reply to one of the manager's reply slots;
// nothing is reported to the caller. GUI thread only.
namespace clash_ext_api {

void configs(); // GET /configs
void proxies(const QString &name); // GET /proxies/<name>
void proxy_switch(const QString &group, const QString &name); // PUT /proxies/<group>
void mode_switch(const QString &mode); // PATCH /configs

} // namespace clash_ext_api
