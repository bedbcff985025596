#include "storage/owner_only_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr QFileDevice::Permissions owner_bits
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions group_and_other_bits = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

} // namespace

owner_only_result keep_owner_only(const QString &path)
{
    if (path.isEmpty())
        return owner_only_result::failed;
    const QFileInfo info(path);
    // A dangling symlink does not "exist", yet creating the file would create its target.
    if (info.isSymLink())
        return owner_only_result::left_symlink;
    if (!info.exists()) {
        QDir().mkpath(info.absolutePath());
        QFile file(path);
        // Still empty when narrowed, so nothing is ever readable by others.
        if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly))
            return owner_only_result::failed;
        return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            ? owner_only_result::created
            : owner_only_result::failed;
    }
    if (!info.isFile())
        return owner_only_result::left_not_a_file;
    // The "user" flags of QFileInfo describe this process's access, not the mode: only owner,
    // group and other bits are the file's own.
    const QFileDevice::Permissions mode = info.permissions() & (owner_bits | group_and_other_bits);
    if (!(mode & group_and_other_bits))
        return owner_only_result::already_private;
    return QFile::setPermissions(path, mode & owner_bits) ? owner_only_result::narrowed
                                                          : owner_only_result::failed;
}
