/*
 * Decides at start which folder the program runs in and, for an installed executable, builds a
 * per-user folder from the installed template. chooseStartFolder tries the requested folder, then
 * the executable's folder, then the template. layOutProgramFolder first copies everything but the
 * data folder file by file, never replacing an existing file. It then copies the data folder under
 * a scratch name and renames it into place. The data folder thus marks a finished layout: a target
 * that has one is left alone, and one that lacks it is completed on the next call.
 */
#include "core/startfolder.h"

#include "core/fileio.h"
#include "core/programfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace norvik {

namespace {

const QString kDataFolder = QStringLiteral("★MailData");
const QString kUserFolderName = QStringLiteral("Norvik");

Status makeFolder(const QString &path, mode_t mode)
{
    if (::mkdir(fileio::nativeName(path).constData(), mode) != 0 && errno != EEXIST)
        return Status::failure(fileio::errorText(QStringLiteral("フォルダを作成できません。"), path, errno));
    return {};
}

Status makeFolders(const QString &path)
{
    // Recurses up to the first existing ancestor, then creates each missing level on the way back
    // with mode 0700, which umask can narrow further.
    if (QFileInfo(path).isDir())
        return {};
    if (Status s = makeFolders(QFileInfo(path).absolutePath()); !s.ok())
        return s;
    return makeFolder(path, 0700);
}

// Copies every file below `from` into `to` that `to` does not have yet.
Status copyMissing(const QString &from, const QString &to)
{
    // The destination may already exist (EEXIST is accepted); files already there are skipped, so
    // a second run only fills in what is missing.
    if (Status s = makeFolder(to, 0700); !s.ok())
        return s;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo source(it.next());
        const QString relative = QDir(from).relativeFilePath(source.filePath());
        const QString dest = to + QLatin1Char('/') + relative;
        if (source.isDir()) {
            if (Status s = makeFolder(dest, 0700); !s.ok())
                return s;
            continue;
        }
        // An existing destination file is kept whatever its content.
        if (QFileInfo::exists(dest))
            continue;
        QByteArray data;
        if (Status s = fileio::readFile(source.filePath(), data); !s.ok())
            return s;
        if (Status s = fileio::writeFileAtomically(dest, data); !s.ok())
            return s;
    }
    return {};
}

QString userDataHome(const StartFolderInputs &in)
{
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require, and
    // HOME/.local/share is used instead.
    if (!in.dataHome.isEmpty() && QDir::isAbsolutePath(in.dataHome))
        return in.dataHome;
    return in.home + QStringLiteral("/.local/share");
}

} // namespace

QString installedTemplate(const QString &executableDir)
{
    const QString dir = QDir::cleanPath(executableDir + QStringLiteral("/../share/norvik/program"));
    // A template counts only when it holds a data folder; otherwise the result is empty and the
    // caller falls back to the executable's folder.
    return ProgramFolder(dir, dir).hasDataFolder() ? dir : QString();
}

Status layOutProgramFolder(const QString &templateDir, const QString &target)
{
    // A target that already has a data folder is complete and is not touched.
    if (ProgramFolder(target, target).hasDataFolder())
        return {};
    if (Status s = makeFolders(target); !s.ok())
        return s;
    // Everything but the data folder, file by file.
    const QDir source(templateDir);
    for (const QFileInfo &entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry.fileName() == kDataFolder)
            continue;
        if (entry.isDir()) {
            if (Status s = copyMissing(entry.filePath(), target + QLatin1Char('/') + entry.fileName()); !s.ok())
                return s;
        } else if (!QFileInfo::exists(target + QLatin1Char('/') + entry.fileName())) {
            QByteArray data;
            if (Status s = fileio::readFile(entry.filePath(), data); !s.ok())
                return s;
            if (Status s = fileio::writeFileAtomically(target + QLatin1Char('/') + entry.fileName(), data); !s.ok())
                return s;
        }
    }
    // The data folder last, as a whole: its presence marks a complete folder.
    const QString scratch = target + QStringLiteral("/.") + kDataFolder + QStringLiteral(".new");
    // A scratch copy left by an interrupted run is removed first, so partial contents are never
    // renamed into place. removeRecursively gives no errno, so EACCES is passed only to build the
    // message.
    if (QFileInfo::exists(scratch) && !QDir(scratch).removeRecursively())
        return Status::failure(fileio::errorText(QStringLiteral("フォルダを削除できません。"), scratch, EACCES));
    if (Status s = copyMissing(templateDir + QLatin1Char('/') + kDataFolder, scratch); !s.ok())
        return s;
    // Syncing before the rename keeps the copied contents ahead of the name that marks them
    // complete.
    if (Status s = fileio::syncDirectory(scratch); !s.ok())
        return s;
    const QString data = target + QLatin1Char('/') + kDataFolder;
    // Renaming a directory onto a non-empty directory fails with EEXIST or ENOTEMPTY.
    if (::rename(fileio::nativeName(scratch).constData(), fileio::nativeName(data).constData()) != 0) {
        const int err = errno;
        // Another start of the program laid it out at the same moment.
        if ((err == EEXIST || err == ENOTEMPTY) && QFileInfo(data).isDir()) {
            QDir(scratch).removeRecursively();
            return {};
        }
        return Status::failure(fileio::errorText(QStringLiteral("フォルダを作成できません。"), data, err));
    }
    // Syncing the target makes the rename itself durable.
    return fileio::syncDirectory(target);
}

StartFolder chooseStartFolder(const StartFolderInputs &inputs)
{
    // A requested folder is made absolute against the current directory and entered without
    // checking for a data folder.
    if (!inputs.requested.isEmpty())
        return {QDir(inputs.requested).absolutePath(), true, {}};
    if (ProgramFolder(inputs.executableDir, inputs.executableDir).hasDataFolder())
        return {inputs.executableDir, false, {}};
    const QString templateDir = installedTemplate(inputs.executableDir);
    if (templateDir.isEmpty())
        return {inputs.executableDir, false, {}};
    const QString dir = userDataHome(inputs) + QLatin1Char('/') + kUserFolderName;
    // A failed layout still returns the folder with enter set; the caller reads status to learn
    // why.
    Status status = layOutProgramFolder(templateDir, dir);
    return {dir, true, std::move(status)};
}

} // namespace norvik
