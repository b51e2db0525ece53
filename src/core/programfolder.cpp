/*
 * Resolves the program folder's files and the server-settings file through resolveCaseInsensitive,
 * and creates the writable output folders. The settings file is looked up in the current directory
 * rather than the program folder.
 */
#include "programfolder.h"

#include "core/fileio.h"
#include "core/paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace norvik {

// An empty currentDir is fixed to the process's working directory at construction, so a later
// change of directory does not move the settings file.
ProgramFolder::ProgramFolder(QString programDir, QString currentDir)
    : dir_(QDir::cleanPath(std::move(programDir)))
    , currentDir_(currentDir.isEmpty() ? QDir::currentPath() : QDir::cleanPath(currentDir))
{
}

QString ProgramFolder::executableDir()
{
    char buf[PATH_MAX];
    // One byte is kept back because readlink writes no terminator; the returned length is used
    // directly. On failure (-1) or an empty result the working directory is returned instead.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return QDir::currentPath();
    return QFileInfo(QFile::decodeName(QByteArray(buf, n))).absolutePath();
}

QString ProgramFolder::path(QStringView relative) const
{
    return resolveCaseInsensitive(dir_, relative);
}

QString ProgramFolder::serverSettingsFile() const
{
    return resolveCaseInsensitive(currentDir_, u"zorpex.ini");
}

bool ProgramFolder::hasDataFolder() const
{
    return QFileInfo(dataFolder()).isDir();
}

Status ProgramFolder::ensureOutputFolders() const
{
    for (const QString &folder : {attachmentFolder(), quickSaveFolder(), path(u"顔文字データ")}) {
        if (QFileInfo(folder).isDir())
            continue;
        // EEXIST is accepted because another process may create the folder between the isDir check
        // and mkdir. Only one level is made, so a missing program folder makes this fail.
        if (::mkdir(fileio::nativeName(folder).constData(), 0755) != 0 && errno != EEXIST)
            return Status::failure(fileio::errorText(QStringLiteral("フォルダを作成できません。"), folder, errno));
    }
    return {};
}

} // namespace norvik
