#include "core/clash_manager.h"

clash_manager *clash_manager::instance()
{
    static clash_manager manager;
    return &manager;
}

bool clash_manager::update_clash_cfg(const QByteArray &bytes)
{
    return !bytes.isEmpty();
}
