/*
 * Checks keep_owner_only against real paths in a temporary directory. Each data row names a kind
 * of path (missing, missing parent, file, symlink, dangling link or directory). The test builds
 * that kind with the given mode, calls keep_owner_only, and compares the returned
 * owner_only_result and the resulting mode. For regular files it also checks that the content is
 * unchanged. The octal helpers translate between Unix mode numbers and QFileDevice flags, so the
 * rows can state modes as numbers.
 */
#include "storage/owner_only_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// The settings file is kept private to its owner by narrowing only: group and other bits go, the
// owner's bits stay as the user set them, and symlinks and directories are left alone.

Q_DECLARE_METATYPE(owner_only_result)

namespace {

// Bit i of mode maps to bits[i], from bit 0 (other execute) up to bit 8 (owner read). For example,
// 0640 sets bits 8, 7 and 5, which are ReadOwner, WriteOwner and ReadGroup.
QFileDevice::Permissions from_octal(int mode)
{
    QFileDevice::Permissions permissions;
    const QFileDevice::Permission bits[]
        = { QFileDevice::ExeOther, QFileDevice::WriteOther, QFileDevice::ReadOther,
            QFileDevice::ExeGroup, QFileDevice::WriteGroup, QFileDevice::ReadGroup,
            QFileDevice::ExeOwner, QFileDevice::WriteOwner, QFileDevice::ReadOwner };
    for (int i = 0; i < 9; ++i) {
        if (mode & (1 << i))
            permissions |= bits[i];
    }
    return permissions;
}

// Probes each of the nine bits through from_octal, so it inverts from_octal for the rwx bits. Qt's
// separate user flags are never mapped and add nothing to the result.
int to_octal(QFileDevice::Permissions permissions)
{
    int mode = 0;
    for (int bit = 0; bit < 9; ++bit) {
        if (permissions & from_octal(1 << bit))
            mode |= 1 << bit;
    }
    return mode;
}

int mode_of(const QString &path)
{
    return to_octal(QFileInfo(path).permissions());
}

} // namespace

class tst_owner_only_file : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void narrowed_never_widened_data();
    void narrowed_never_widened();
};

void tst_owner_only_file::initTestCase()
{
#ifndef Q_OS_UNIX
    // QSKIP in initTestCase skips every test function of the class.
    QSKIP("File modes are a Unix matter");
#endif
}

void tst_owner_only_file::narrowed_never_widened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode_before");
    QTest::addColumn<owner_only_result>("result");
    QTest::addColumn<int>("mode_after");

    // mode_before 0 marks rows where no file is created whose mode could be set. 0444 becomes 0400
    // and 0755 becomes 0700: only the group and other digits are cleared.
    QTest::newRow("missing_file") << "missing" << 0 << owner_only_result::created << 0600;
    QTest::newRow("missing_parent_folder") << "missing_parent" << 0 << owner_only_result::created << 0600;
    QTest::newRow("readable_by_all") << "file" << 0644 << owner_only_result::narrowed << 0600;
    QTest::newRow("writable_by_all") << "file" << 0666 << owner_only_result::narrowed << 0600;
    QTest::newRow("group_readable") << "file" << 0640 << owner_only_result::narrowed << 0600;
    QTest::newRow("already_private") << "file" << 0600 << owner_only_result::already_private << 0600;
    QTest::newRow("read_only_stays_read_only")
        << "file" << 0400 << owner_only_result::already_private << 0400;
    QTest::newRow("read_only_for_all_loses_others") << "file" << 0444 << owner_only_result::narrowed << 0400;
    QTest::newRow("owner_exec_kept") << "file" << 0755 << owner_only_result::narrowed << 0700;
    // For the symlink row both modes belong to the link's target, which must keep 0644.
    QTest::newRow("symlink_target_untouched") << "symlink" << 0644 << owner_only_result::left_symlink << 0644;
    QTest::newRow("dangling_symlink_not_followed") << "dangling" << 0 << owner_only_result::left_symlink << 0;
    QTest::newRow("directory_untouched") << "directory" << 0755 << owner_only_result::left_not_a_file << 0755;
}

void tst_owner_only_file::narrowed_never_widened()
{
    QFETCH(QString, kind);
    QFETCH(int, mode_before);
    QFETCH(owner_only_result, result);
    QFETCH(int, mode_after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("virivovazor.ini"));
    // Where a symlink points; its mode is what must not change.
    const QString target = dir.filePath(QStringLiteral("elsewhere/settings.ini"));
    const QByteArray content = "[General]\nCookies=sid\n";
    // The subfolder does not exist, so keep_owner_only is expected to create the folder as well as
    // the empty file.
    if (kind == "missing_parent") {
        path = dir.filePath(QStringLiteral("tervan520/virivovazor.ini"));
    } else if (kind == "file" || kind == "symlink") {
        // For a symlink, the content and mode go on the target, and the link is made afterwards,
        // so it points at an existing file.
        const QString real = kind == "file" ? path : target;
        QVERIFY(QDir().mkpath(QFileInfo(real).absolutePath()));
        QFile file(real);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QVERIFY(QFile::setPermissions(real, from_octal(mode_before)));
        if (kind == "symlink")
            QVERIFY(QFile::link(target, path));
    } else if (kind == "dangling") {
        // The link points at a target that is never created.
        QVERIFY(QFile::link(target, path));
    } else if (kind == "directory") {
        QVERIFY(QDir().mkpath(path));
        QVERIFY(QFile::setPermissions(path, from_octal(mode_before)));
    }

    QCOMPARE(keep_owner_only(path), result);

    // Links return early. The link itself must still be a symlink. Its target must keep its mode,
    // or, for a dangling link, must still not exist, which shows the call did not follow the link
    // to create a file.
    if (kind == "symlink" || kind == "dangling") {
        QVERIFY(QFileInfo(path).isSymLink());
        if (kind == "symlink")
            QCOMPARE(mode_of(target), mode_after);
        else
            QVERIFY(!QFileInfo::exists(target));
        return;
    }
    QCOMPARE(mode_of(path), mode_after);
    if (kind == "file") {
        QFile file(path);
        // Content must come back byte for byte as written, so narrowing changed only the mode.
        QVERIFY(QFile::setPermissions(path, from_octal(0600)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
    // Files that keep_owner_only creates are expected to be empty.
    if (kind.startsWith("missing"))
        QCOMPARE(QFileInfo(path).size(), 0);
}

QTEST_GUILESS_MAIN(tst_owner_only_file)
#include "tst_owner_only_file.moc"
