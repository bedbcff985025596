#include "app/core_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// The folder the core runs from: beside the client when the user may write there, else a copy of
// the core program in the user's own folder, renewed when the installed program changes.
namespace {

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_core_folder : public QObject {
    Q_OBJECT
private slots:
    void init();
    void writability_data();
    void writability();
    void writable_folder_is_kept();
    void unwritable_folder_runs_a_copy();
    void copy_is_renewed_only_when_changed();
    void read_only_installation_runs_a_copy();

private:
    std::unique_ptr<QTemporaryDir> root;
    QString path(const QString &relative) const { return QDir(root->path()).filePath(relative); }
};

void tst_core_folder::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    QVERIFY(write_file(path(QStringLiteral("a_file")), "not a folder"));
}

void tst_core_folder::writability_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<bool>("writable");
    QTest::newRow("existing_folder") << QString() << true;
    QTest::newRow("missing_folder_is_made") << "new/clash" << true;
    // What a folder the user may not write to looks like to an administrator too.
    QTest::newRow("below_a_file") << "a_file/clash" << false;
}

void tst_core_folder::writability()
{
    QFETCH(QString, dir);
    QFETCH(bool, writable);
    const auto entries
        = [&] { return QDir(path(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    const QStringList before = entries();
    QCOMPARE(core_folder::is_writable(path(dir)), writable);
    // The probe leaves nothing behind.
    QCOMPARE(entries(), before);
}

void tst_core_folder::writable_folder_is_kept()
{
    QVERIFY(QDir().mkpath(path(QStringLiteral("bin/clash"))));
    QVERIFY(write_file(path(QStringLiteral("bin/clash/core")), "core program"));
    QCOMPARE(core_folder::usable(path(QStringLiteral("bin/clash")), path(QStringLiteral("home/clash")),
                                 QStringLiteral("core")),
             path(QStringLiteral("bin/clash")));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("home/clash"))));
}

void tst_core_folder::unwritable_folder_runs_a_copy()
{
    // An installed folder the user cannot write to: the copy needs a program there, which only an
    // existing folder has; the folder below a file stands for one that holds none.
    QCOMPARE(core_folder::usable(path(QStringLiteral("a_file/clash")), path(QStringLiteral("home/clash")),
                                 QStringLiteral("core")),
             path(QStringLiteral("a_file/clash")));

    QVERIFY(write_file(path(QStringLiteral("core")), "core program"));
    QVERIFY(core_folder::copy_program(path(QStringLiteral("core")), path(QStringLiteral("home/clash"))));
    const QString copy = path(QStringLiteral("home/clash/core"));
    QCOMPARE(read_file(copy), QByteArray("core program"));
    QVERIFY(QFileInfo(copy).isExecutable());
    QVERIFY(QFile::permissions(copy) & QFile::WriteOwner);
}

void tst_core_folder::copy_is_renewed_only_when_changed()
{
    const QString program = path(QStringLiteral("core"));
    const QString copy = path(QStringLiteral("home/clash/core"));
    QVERIFY(write_file(program, "core program"));
    QVERIFY(core_folder::copy_program(program, path(QStringLiteral("home/clash"))));
    // A copy the user's run changed nothing about is not made again.
    QVERIFY(write_file(copy, "core-program"));
    QVERIFY(core_folder::copy_program(program, path(QStringLiteral("home/clash"))));
    QCOMPARE(read_file(copy), QByteArray("core-program"));
    // An update of the installation is.
    QVERIFY(write_file(program, "core program, version 2"));
    QVERIFY(core_folder::copy_program(program, path(QStringLiteral("home/clash"))));
    QCOMPARE(read_file(copy), QByteArray("core program, version 2"));
    // Same size but installed later than the copy was made.
    QFile installed(program);
    QVERIFY(write_file(program, "core program, version 3"));
    QVERIFY(installed.open(QIODevice::ReadWrite));
    QVERIFY(
        installed.setFileTime(QFileInfo(copy).lastModified().addSecs(60), QFileDevice::FileModificationTime));
    installed.close();
    QVERIFY(core_folder::copy_program(program, path(QStringLiteral("home/clash"))));
    QCOMPARE(read_file(copy), QByteArray("core program, version 3"));
}

void tst_core_folder::read_only_installation_runs_a_copy()
{
    const QString installed = path(QStringLiteral("usr/bin/clash"));
    QVERIFY(QDir().mkpath(installed));
    QVERIFY(write_file(QDir(installed).filePath(QStringLiteral("core")), "core program"));
    const QFile::Permissions read_only
        = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser;
    QVERIFY(QFile::setPermissions(installed, read_only));
    const bool administrator = core_folder::is_writable(installed);
    const QString chosen = administrator
        ? QString()
        : core_folder::usable(installed, path(QStringLiteral("home/clash")), QStringLiteral("core"));
    QVERIFY(QFile::setPermissions(installed, read_only | QFile::WriteOwner | QFile::WriteUser));
    if (administrator)
        QSKIP("an administrator may write into a read-only folder");
    QCOMPARE(chosen, path(QStringLiteral("home/clash")));
    QCOMPARE(read_file(path(QStringLiteral("home/clash/core"))), QByteArray("core program"));
}

QTEST_GUILESS_MAIN(tst_core_folder)
#include "tst_core_folder.moc"
