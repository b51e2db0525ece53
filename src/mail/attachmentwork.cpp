/*
 * Moves a message's extracted attachments from a working folder into the target folder without
 * ever overwriting a file there. Attachments are extracted into work_/new; hold(k) renames that
 * folder to work_/k; publish(k) moves its files into target_ under free names, and discard(k)
 * empties it. Both then rename the folder back to work_/new for the next message, so begin() must
 * come first and hold(k) before publish or discard. After a crash, leftovers() lists the numbered
 * folders still waiting, and publish can resume a half-done move of one.
 */
#include "attachmentwork.h"

#include "core/fileio.h"
#include "mail/mimeparse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace norvik::mail {

namespace {

using fileio::errorText;
using fileio::Fd;
using fileio::nativeName;

// Prefix for every failure this file reports, passed to errorText with the path and errno.
const QString kCannotSave = QStringLiteral("添付ファイルを保存できません。");

// "name (2).ext" -> "name.ext" and 2; otherwise the name itself and 1.
QString unnumbered(const QString &name, int *number = nullptr)
{
    // At most four digits after " (": "memo (2)" gives "memo" and 2, while "memo (12345)" and
    // "memo(2)" do not match and count as 1.
    static const QRegularExpression numbered(QStringLiteral("^(.*) \\((\\d{1,4})\\)$"));
    QString base, extension;
    splitExtension(name, base, extension);
    const QRegularExpressionMatch m = numbered.match(base);
    if (number)
        *number = m.hasMatch() ? m.captured(2).toInt() : 1;
    return m.hasMatch() ? m.captured(1) + extension : name;
}

// Renames without ever replacing an existing file. False with errno set;
// EEXIST when `to` is taken.
bool renameNoReplace(int fromDir, const QByteArray &from, int toDir, const QByteArray &to)
{
    // RENAME_NOREPLACE makes the existence check and the rename one step: an existing `to` gives
    // EEXIST.
    if (::renameat2(fromDir, from.constData(), toDir, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL and ENOSYS mean the flag or the call is unsupported; any other error is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a second name, then the first one goes.
    if (::linkat(fromDir, from.constData(), toDir, to.constData(), 0) != 0)
        return false;
    ::unlinkat(fromDir, from.constData(), 0);
    // A failed unlink still reports success; the file then keeps both names, which publish()
    // detects through its link count on a later run.
    return true;
}

// The names of the entries in a folder that are not folders themselves.
QStringList filesIn(const QString &folder)
{
    QStringList out;
    DIR *dir = ::opendir(nativeName(folder).constData());
    if (!dir)
        return out;
    while (const dirent *e = ::readdir(dir)) {
        // Only entries the directory reports as folders are skipped; DT_UNKNOWN entries and
        // symlinks are listed.
        if (e->d_type == DT_DIR || std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        out << QFile::decodeName(e->d_name);
    }
    ::closedir(dir);
    return out;
}

} // namespace

QString AttachmentWork::folderFor(int k) const
{
    return work_ + u'/' + QString::number(k);
}

QString AttachmentWork::extractionFolder() const
{
    return work_ + QStringLiteral("/new");
}

Status AttachmentWork::begin()
{
    // work_ comes first, because mkdir does not create parents; an existing folder is accepted.
    for (const QString &folder : {work_, extractionFolder()}) {
        if (::mkdir(nativeName(folder).constData(), 0755) != 0 && errno != EEXIST)
            return Status::failure(errorText(kCannotSave, folder, errno));
    }
    return {};
}

Status AttachmentWork::hold(int k)
{
    // From here work_/new does not exist until publish() or discard() renames folder k back.
    if (::rename(nativeName(extractionFolder()).constData(), nativeName(folderFor(k)).constData()) != 0)
        return Status::failure(errorText(kCannotSave, folderFor(k), errno));
    return {};
}

Status AttachmentWork::publish(int k, const QStringList &names, QStringList &moved)
{
    moved.clear();
    const QString from = folderFor(k);
    QStringList pending = names;
    if (pending.isEmpty()) {
        // "name.ext" before "name (2).ext".
        pending = filesIn(from);
        // "b.txt", "a (2).txt", "a.txt" sort as "a.txt", "a (2).txt", "b.txt": equal unnumbered
        // names are ordered by number.
        std::sort(pending.begin(), pending.end(), [](const QString &a, const QString &b) {
            int na = 1, nb = 1;
            const QString ua = unnumbered(a, &na), ub = unnumbered(b, &nb);
            return ua != ub ? ua < ub : na < nb;
        });
    }
    Fd src(::open(nativeName(from).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!src.valid())
        return Status::failure(errorText(kCannotSave, from, errno));
    Fd dst(::open(nativeName(target_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dst.valid())
        return Status::failure(errorText(kCannotSave, target_, errno));
    const QSet<QString> mine(pending.cbegin(), pending.cend());
    for (const QString &name : std::as_const(pending)) {
        // "name (2).ext" beside "name.ext" was numbered because of its
        // sibling: it is numbered again from "name.ext".
        QString wanted = unnumbered(name);
        // "a (2).txt" alone keeps its name as the base; beside "a.txt" it is numbered again from
        // "a.txt", so it takes the next free number after it.
        if (wanted != name && !mine.contains(wanted))
            wanted = name;
        const QByteArray source = QFile::encodeName(name);
        bool done = false;
        struct stat st {};
        // More than one link means the file already sits in target_ from renameNoReplace's
        // fallback, so only the source name goes; it is not added to `moved`.
        if (::fstatat(src.get(), source.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_nlink > 1) {
            // Linked into place already (see renameNoReplace) when the
            // program died.
            ::unlinkat(src.get(), source.constData(), 0);
            done = true;
        }
        // EEXIST moves on to the next number; any other error stops the whole publish.
        for (int n = 1; n <= kMaxNumberedNames && !done; ++n) {
            const QString chosen = numberedName(wanted, n);
            if (renameNoReplace(src.get(), source, dst.get(), QFile::encodeName(chosen))) {
                moved << target_ + u'/' + chosen;
                done = true;
            } else if (errno == ENOENT) {
                // The source is gone, as after an earlier publish of this folder that was cut
                // short.
                done = true; // not there (moved before a crash)
            } else if (errno != EEXIST) {
                return Status::failure(errorText(kCannotSave, target_ + u'/' + chosen, errno));
            }
        }
        // Every numbered name up to kMaxNumberedNames was taken.
        if (!done)
            return Status::failure(errorText(kCannotSave, target_ + u'/' + wanted, EEXIST));
    }
    // The emptied folder is where the next message's attachments go.
    if (::rename(nativeName(from).constData(), nativeName(extractionFolder()).constData()) != 0)
        return Status::failure(errorText(kCannotSave, from, errno));
    return {};
}

// Predicts publish()'s names without moving anything: a name counts as free only when lstat finds
// nothing in target_ and no earlier name in this list took it. When none is free, the unnumbered
// name is returned.
QStringList AttachmentWork::placedNames(const QStringList &names) const
{
    // As publish() chooses them.
    QStringList out;
    const QSet<QString> mine(names.cbegin(), names.cend());
    QSet<QString> taken;
    for (const QString &name : names) {
        QString wanted = unnumbered(name);
        if (wanted != name && !mine.contains(wanted))
            wanted = name;
        QString placed = wanted;
        for (int n = 1; n <= kMaxNumberedNames; ++n) {
            const QString chosen = numberedName(wanted, n);
            struct stat st {};
            if (!taken.contains(chosen) && ::lstat(nativeName(target_ + u'/' + chosen).constData(), &st) != 0 &&
                errno == ENOENT) {
                placed = chosen;
                break;
            }
        }
        taken.insert(placed);
        out << placed;
    }
    return out;
}

void AttachmentWork::discard(int k)
{
    const QString folder = folderFor(k);
    for (const QString &name : filesIn(folder))
        QFile::remove(folder + u'/' + name);
    // The rename fails when work_/new already exists; the folder is then deleted with whatever is
    // left in it.
    if (::rename(nativeName(folder).constData(), nativeName(extractionFolder()).constData()) != 0)
        QDir(folder).removeRecursively();
}

QList<int> AttachmentWork::leftovers()
{
    QList<int> out;
    const QDir dir(work_);
    if (!dir.exists())
        return out;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        bool number = false;
        const int k = entry.fileName().toInt(&number);
        // Only a positive number written exactly so counts: "07" and "0" do not. Other entries are
        // removed, and the files of work_/new are cleared.
        if (entry.isDir() && !entry.isSymLink() && number && k > 0 && QString::number(k) == entry.fileName())
            out << k;
        else if (entry.isDir() && !entry.isSymLink() && entry.fileName() == u"new")
            for (const QString &name : filesIn(entry.filePath()))
                QFile::remove(entry.filePath() + u'/' + name);
        else if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// rmdir removes only empty folders, so folders still holding files stay. new goes first, since
// work_ can be removed only once empty.
void AttachmentWork::finish()
{
    ::rmdir(nativeName(extractionFolder()).constData());
    ::rmdir(nativeName(work_).constData());
}

} // namespace norvik::mail
