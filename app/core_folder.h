#pragma once

#include <QString>

// The core writes its configuration and keeps its line selections in its own folder, which lies
// beside the client. Installed for all users (the .deb puts the client under /usr), that folder
// belongs to the system and the user cannot write there; the core then runs from a copy of its
// program in the user's own data folder.
namespace core_folder {

// Whether files can be made in `dir` (created when missing), found out by making one.
bool is_writable(const QString &dir);

// Copies `program` into `folder` unless a copy of the same size and at least the same age is
// there already, so an updated installation is copied again. False when it cannot be made.
bool copy_program(const QString &program, const QString &folder);

// The folder to run the core from: `installed` when the user may write there, else `per_user`
// with a copy of `installed`/`program_name`; `installed` again when even that copy fails, so the
// failure shows where the core is expected.
QString usable(const QString &installed, const QString &per_user, const QString &program_name);

// Points the core manager at usable() for the folder beside the client and the user's data folder.
// Leaves the manager alone (and unmade) when the folder beside the client is writable.
void use_writable_folder();

} // namespace core_folder
