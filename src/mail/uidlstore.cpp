/*
 * Keeps the set of stored message ids for one mailbox in memory and mirrors it in a file headed by
 * that mailbox's line. load() records whether the file on disk belongs to this mailbox
 * (fileMatches_). While it does, new ids are appended; otherwise the whole file is rewritten,
 * which also makes it this mailbox's. endsMidLine_ carries a cut-short last line from load() to
 * the next append.
 */
#include "uidlstore.h"

#include "core/cp932.h"
#include "core/fileio.h"

#include <fcntl.h>
#include <unistd.h>

namespace norvik::mail {

namespace {

QByteArray header(const QString &mailbox)
{
    // load() compares the start of the file with this exact line, so a file for any other mailbox
    // counts as empty.
    return "MAILBOX=" + cp932::encode(mailbox) + "\r\n";
}

} // namespace

bool UidlStore::isValidUid(const QString &uid)
{
    // "abc def" fails on its space (0x20), and an empty string fails on length.
    if (uid.isEmpty() || uid.size() > 70)
        return false;
    for (QChar c : uid) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

Status UidlStore::load(const QString &mailbox)
{
    mailbox_ = mailbox;
    uids_.clear();
    fileMatches_ = false;
    endsMidLine_ = false;
    QByteArray contents;
    bool existed = false;
    if (Status s = fileio::readFile(path_, contents, fileio::Missing::IsEmpty, &existed); !s.ok())
        return s;
    // A missing file, or one belonging to another mailbox, leaves fileMatches_ false, so the next
    // write rewrites the file instead of appending.
    if (!existed || !contents.startsWith(header(mailbox)))
        return {};
    fileMatches_ = true;
    qsizetype pos = header(mailbox).size();
    while (pos < contents.size()) {
        const qsizetype end = contents.indexOf("\r\n", pos);
        if (end < 0) {
            endsMidLine_ = true; // a line cut short by a crash
            break;
        }
        const QString uid = QString::fromLatin1(contents.mid(pos, end - pos));
        if (isValidUid(uid))
            uids_.insert(uid);
        pos = end + 2;
    }
    return {};
}

Status UidlStore::add(const QStringList &uids)
{
    if (fileMatches_) {
        const QByteArray lines = linesFor(uids);
        if (lines.isEmpty())
            return {};
        if (Status s = appendLines(path_, lines); !s.ok()) {
            endsMidLine_ = true; // the lines may be in the file in part
            return s;
        }
        remember(uids);
        return {};
    }
    QStringList fresh;
    for (const QString &uid : uids) {
        if (isValidUid(uid) && !uids_.contains(uid))
            fresh << uid;
    }
    if (fresh.isEmpty())
        return {};
    remember(fresh);
    Status s = rewrite();
    if (!s.ok()) {
        // Takes the new ids back out so that the set in memory never holds ids the file lacks.
        for (const QString &uid : fresh)
            uids_.remove(uid);
    }
    return s;
}

Status UidlStore::claim()
{
    return fileMatches_ ? Status() : rewrite();
}

QByteArray UidlStore::linesFor(const QStringList &uids)
{
    QByteArray lines;
    QSet<QString> fresh;
    for (const QString &uid : uids) {
        if (isValidUid(uid) && !uids_.contains(uid) && !fresh.contains(uid)) {
            fresh.insert(uid);
            lines += uid.toLatin1() + "\r\n";
        }
    }
    // After a cut-short line, the batch starts with a line break so its first id gets a line of
    // its own. The flag is cleared here; add() sets it again if the append fails.
    if (!lines.isEmpty() && endsMidLine_) {
        lines.prepend("\r\n");
        endsMidLine_ = false;
    }
    return lines;
}

Status UidlStore::appendLines(const QString &path, QByteArrayView lines)
{
    fileio::Fd fd(::open(fileio::nativeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC));
    // fdatasync makes the lines reach the disk before success is returned. errno from the failing
    // call goes into the message.
    if (!fd.valid() || !fileio::writeAll(fd.get(), lines.data(), lines.size()) || ::fdatasync(fd.get()) != 0 ||
        !fd.close())
        return Status::failure(
            fileio::errorText(QStringLiteral("受信済みメールの記録を書き込めません。"), path, errno));
    return {};
}

void UidlStore::remember(const QStringList &uids)
{
    for (const QString &uid : uids) {
        if (isValidUid(uid))
            uids_.insert(uid);
    }
}

Status UidlStore::prune(const QSet<QString> &onServer)
{
    const qsizetype before = uids_.size();
    uids_.intersect(onServer);
    // When nothing was removed and the file already belongs to this mailbox, no write is needed.
    if (fileMatches_ && uids_.size() == before)
        return {};
    return rewrite();
}

Status UidlStore::rewrite()
{
    QByteArray contents = header(mailbox_);
    for (const QString &uid : std::as_const(uids_))
        contents += uid.toLatin1() + "\r\n";
    Status s = fileio::writeFileAtomically(path_, contents);
    // A failed atomic write leaves fileMatches_ false, so the next add() rewrites the file rather
    // than appending.
    fileMatches_ = s.ok();
    if (s.ok())
        endsMidLine_ = false;
    return s;
}

} // namespace norvik::mail
