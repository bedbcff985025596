#pragma once

#include <QString>

// Keeps a file that holds secrets (the settings file stores login cookies) private to its owner on
// Unix, without ever overriding what the user chose for it:
//   - a missing file is created empty with mode 0600, before anything is written to it;
//   - an existing regular file loses its group and other bits and keeps its owner bits, so a file
//     the user made read-only (0400) stays read-only;
//   - a symlink is left alone (changing the mode would change its target's), and so is a path that
//     is a directory or anything else but a regular file.
enum class owner_only_result {
    created,
    narrowed,
    already_private,
    left_symlink,
    left_not_a_file,
    failed,
};

owner_only_result keep_owner_only(const QString &path);
