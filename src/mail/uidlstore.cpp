#include "uidlstore.h"

#include "core/cp932.h"
#include "core/fileio.h"

#include <fcntl.h>
#include <unistd.h>

namespace norvik::mail {

namespace {

QByteArray header(const QString &mailbox)
{
    return "MAILBOX=" + cp932::encode(mailbox) + "\r\n";
}

// An id is printable ASCII (RFC 1939); anything else never reaches the file.
bool validUid(const QString &uid)
{
    if (uid.isEmpty() || uid.size() > 70)
        return false;
    for (QChar c : uid) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

} // namespace

Status UidlStore::load(const QString &mailbox)
{
    mailbox_ = mailbox;
    uids_.clear();
    fileMatches_ = false;
    QByteArray contents;
    bool existed = false;
    if (Status s = fileio::readFile(path_, contents, fileio::Missing::IsEmpty, &existed); !s.ok())
        return s;
    if (!existed || !contents.startsWith(header(mailbox)))
        return {};
    fileMatches_ = true;
    qsizetype pos = header(mailbox).size();
    while (pos < contents.size()) {
        const qsizetype end = contents.indexOf("\r\n", pos);
        if (end < 0)
            break; // a line cut short by a crash: that message was not stored
        const QString uid = QString::fromLatin1(contents.mid(pos, end - pos));
        if (validUid(uid))
            uids_.insert(uid);
        pos = end + 2;
    }
    return {};
}

Status UidlStore::add(const QStringList &uids)
{
    QStringList fresh;
    QByteArray lines;
    for (const QString &uid : uids) {
        if (validUid(uid) && !uids_.contains(uid) && !fresh.contains(uid)) {
            fresh << uid;
            lines += uid.toLatin1() + "\r\n";
        }
    }
    if (fresh.isEmpty())
        return {};
    if (fileMatches_) {
        fileio::Fd fd(::open(fileio::nativeName(path_).constData(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (!fd.valid() || !fileio::writeAll(fd.get(), lines.constData(), lines.size()) || ::fdatasync(fd.get()) != 0 ||
            !fd.close())
            return Status::failure(
                fileio::errorText(QStringLiteral("受信済みメールの記録を書き込めません。"), path_, errno));
        for (const QString &uid : fresh)
            uids_.insert(uid);
        return {};
    }
    for (const QString &uid : fresh)
        uids_.insert(uid);
    Status s = rewrite();
    if (!s.ok()) {
        for (const QString &uid : fresh)
            uids_.remove(uid);
    }
    return s;
}

Status UidlStore::prune(const QSet<QString> &onServer)
{
    const qsizetype before = uids_.size();
    uids_.intersect(onServer);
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
    fileMatches_ = s.ok();
    return s;
}

} // namespace norvik::mail
