#pragma once
// The program's core manager set up to run the sandbox core, for the ui tests that connect for real.
#include "core/clash_manager.h"
#include "support/loopback_ports.h"
#include "support/sandbox_core_files.h"

#include <QString>

// Copies the built sandbox core into dir and points the manager at it, with the two lines in the
// core's "Proxy" selector and its listeners on reserved loopback ports. False when the core is not
// built or its configuration is refused.
inline bool use_sandbox_core(const QString &dir, reserved_loopback_ports &ports, const QString &line_a,
                             const QString &line_b)
{
    if (!install_sandbox_core(dir))
        return false;
    clash_manager *manager = clash_manager::instance();
    manager->set_core_dir(dir);
    return manager->update_clash_cfg(
        sandbox_core_config(ports.take(), ports.take(), ports.take(), line_a, line_b));
}
