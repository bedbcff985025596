#pragma once

#include <QTemporaryDir>

// Gives a test process settings of its own: organisation and application names, and the INI and
// XDG folders inside a fresh temporary directory. Create it before the first settings access.
class api_test_env {
public:
    api_test_env();
    bool is_valid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};
