#pragma once

#include <QByteArray>
#include <QString>

// Files for tests in which the client's core manager starts the sandbox core itself.

// A configuration the sandbox core runs with: two lines in a "Proxy" selector. A port of 0 leaves
// that listener off (the controller entry out altogether).
QByteArray sandbox_core_config(int port, int socks, int controller, const QString &line_a,
                               const QString &line_b);

// Copies the built sandbox core into dir under the name the manager starts; false when it is not built.
bool install_sandbox_core(const QString &dir);

// In dir, a core program that runs the real one with its switch to ignore SIGTERM.
bool install_stubborn_core(const QString &dir, const QString &real_core);
