#include "inbox.h"

#include "core/cp932.h"
#include "core/programfolder.h"
#include "core/worklock.h"
#include "mail/maillibrary.h"

#include <QFile>
#include <QFileInfo>

namespace norvik::mail {

Inbox::Files Inbox::filesOf(const ProgramFolder &folder)
{
    return {folder.receivedMailFile(), folder.receivedMailTemp(), folder.originalsFolder(), folder.retrievalJournal()};
}

Inbox::Inbox(Files files, const WorkLock &work)
    : file_(files.records, files.temp)
    , originals_(files.originals)
    , journal_(files.journal)
    , journalPath_(files.journal)
    , work_(work)
{
}

Status Inbox::create() const
{
    return file_.create();
}

Status Inbox::tidy() const
{
    Status first = file_.discardStaleTemp();
    if (Status s = originals_.sweep(file_); first.ok() && !s.ok())
        first = s;
    return first;
}

Status Inbox::mayChange() const
{
    if (work_.busy())
        return Status::failure(workBusyText());
    if (!journalPath_.isEmpty() && QFileInfo::exists(journalPath_))
        return Status::failure(QStringLiteral("前回のメールの受信が途中で終わっています。"
                                              "先に「受信」でメールの受信を終えてから削除してください。"));
    return {};
}

Status Inbox::removeRecords(int first, int last) const
{
    if (Status s = mayChange(); !s.ok())
        return s;
    return originals_.removeRecords(file_, first, last);
}

Status Inbox::compact() const
{
    if (Status s = mayChange(); !s.ok())
        return s;
    return originals_.removeRecords(file_, 1, 0);
}

Status Inbox::beginStoring(const QString &mailbox)
{
    Status ready = originals_.sweep(file_);
    if (ready.ok())
        ready = originals_.beginWork();
    if (ready.ok())
        ready = journal_.begin(mailbox);
    if (ready.ok())
        file_.keepOpen();
    return ready;
}

QString Inbox::originalWaiting() const
{
    return originals_.tempFolder() + QStringLiteral("/incoming.eml");
}

Status Inbox::store(int k, const ReceivedMail &mail, const QStringList &uids, Placed &placed) const
{
    placed = {};
    store::MailRecord r;
    r.setSubject(trimSpaces(mail.subject));
    r.setFrom(trimSpaces(mail.from));
    r.setDate(trimSpaces(mail.date));
    r.setBody(trimSpaces(mail.body));
    r.setLineEnd();
    r.setLiveFlag(1);
    // The original is kept before the record is written: a crash between
    // leaves an original without its record (removed by the next check or
    // start), never a record without its original. A small one goes into
    // the pending file (one write); its file is made with its batch's flush.
    bool created = false;
    QString path;
    Originals::Noted noted;
    if (!mail.original.file.isEmpty()) {
        if (Status s = originals_.place(r.bytes(), {}, mail.original.file, created, &path); !s.ok())
            return s;
    } else if (!mail.original.bytes.isEmpty()) {
        if (Status s = originals_.note(r.bytes(), mail.original.bytes, noted); !s.ok())
            return s;
    }
    auto undo = [&] {
        if (created)
            QFile::remove(path);
    };
    // The journal lines go first: a record whose line is missing would be
    // stored again after a crash, a line whose record is missing is not
    // believed. A message put together from pieces gets a line for each.
    const quint64 fingerprint = RetrievalJournal::fingerprint(r.bytes());
    for (const QString &uid : uids) {
        if (Status s = journal_.note({k, fingerprint, uid}); !s.ok()) {
            undo();
            return s;
        }
    }
    // Flushed to disk by the check before the message is deleted.
    if (Status s = file_.write(k, r, store::Sync::Later); !s.ok()) {
        undo();
        return s;
    }
    if (created)
        placed.path = path;
    if (!noted.name.isEmpty())
        placed.noted << noted;
    return {};
}

void Inbox::endStoring(bool idsRemembered, bool originalsWait)
{
    if (idsRemembered)
        (void)journal_.remove();
    if (!originalsWait)
        originals_.endWork();
    file_.release();
}

bool Inbox::holds(int k, quint64 fingerprint) const
{
    // A file object of its own: current() stays the record the windows show.
    store::MailFile file(file_.path(), file_.tempPath());
    return file.read(k) == store::ReadResult::Ok && RetrievalJournal::fingerprint(file.buffer().bytes()) == fingerprint;
}

} // namespace norvik::mail
