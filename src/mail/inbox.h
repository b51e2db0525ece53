#pragma once

#include "core/status.h"
#include "mail/originals.h"
#include "mail/retrievaljournal.h"
#include "store/recordfile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace norvik {
class ProgramFolder;
class WorkLock;
} // namespace norvik

namespace norvik::mail {

struct ReceivedMail;

// The received mail of one data folder, and the one way to it: the record
// file ("zpxdata2.data", store::MailFile), the originals beside it
// (Originals) and the journal a mail check keeps ("uidl.pending",
// RetrievalJournal). The rules that tie them together live here:
//
// - A message is stored as its original, then its journal lines, then its
//   record (store): killed at any moment, every record has its original and
//   its journal line.
// - Records go together with the originals no remaining record shares
//   (removeRecords, compact), the originals only after the new record file
//   is on disk.
// - Nothing changes the file while mail work runs (the WorkLock) or while
//   the journal of a check cut short is there: its records are known by
//   their place in the file until the next check has taken them in
//   (mayChange).
//
// The windows read through it (rows, a record, a mail's whole body), the
// mail check stores through it, the export reads the originals through it.
class Inbox {
public:
    // Where its files are.
    struct Files {
        QString records;   // the record file
        QString temp;      // where a rewrite of it is built
        QString originals; // the originals' folder
        QString journal;   // the journal of a mail check
    };
    static Files filesOf(const ProgramFolder &folder);

    Inbox(Files files, const WorkLock &work);
    Inbox(const Inbox &) = delete;
    Inbox &operator=(const Inbox &) = delete;

    // ---- At start.

    // Creates the record file (empty) when it is missing.
    Status create() const;
    // Tidies what a delete or a check cut short left: the temporary file of
    // a rewrite, the originals no record names. The first failure, if any.
    Status tidy() const;

    // ---- Reading.

    const QString &path() const noexcept { return file_.path(); }
    // See store::RecordFileBase and store::MailFile.
    int count() const { return file_.count(); }
    int listedRecords() const { return file_.listedRecords(); }
    Status readHeaders(int first, int count, std::vector<store::MailHeader> &out) const
    {
        return file_.readHeaders(first, count, out);
    }
    Status scan(const std::function<bool(int n, QByteArrayView record)> &visit) const { return file_.scan(visit); }
    // Reads record n; it is current() then (the received-mail window shows
    // it, the reply window quotes it).
    store::ReadResult read(int n, Status *error = nullptr) { return file_.read(n, error); }
    const store::MailRecord &current() const noexcept { return file_.buffer(); }
    store::MailRecord &current() noexcept { return file_.buffer(); }

    // The message of a record as the server sent it; nullopt when it has
    // none kept (mail stored by earlier versions) or it can not be read
    // (`error` then says why).
    std::optional<QByteArray> original(QByteArrayView record, Status *error = nullptr) const
    {
        return originals_.read(record, error);
    }
    bool hasOriginal(QByteArrayView record) const { return !originals_.find(record).isEmpty(); }
    // The whole body of a record, from its original (Originals::wholeBody).
    std::optional<QString> wholeBody(QByteArrayView record, Status *error = nullptr) const
    {
        return originals_.wholeBody(record, error);
    }

    // The record file and the originals as they are, for the search index
    // (MailIndex::update, isCurrentFor, removed), which only reads them.
    const store::MailFile &file() const noexcept { return file_; }
    const Originals &originals() const noexcept { return originals_; }

    // ---- Deleting (the received-mail window).

    // Why the records can not change now, as the user is told it (a failure
    // with the text); ok when they can.
    Status mayChange() const;
    // Deletes records first..last and the dead ones, with their originals
    // (Originals::removeRecords). Refused as mayChange says.
    Status removeRecords(int first, int last) const;
    // Drops the dead records only, with their originals.
    Status compact() const;

    // ---- Storing (one mail check at a time, the WorkLock held).

    // A check of `mailbox` begins: the originals a check cut short left go,
    // the work is marked, the journal begins anew (after the caller took in
    // what it named: readJournal, holds, removeJournal), the record file
    // stays open until endStoring.
    Status beginStoring(const QString &mailbox);
    // The number the next record gets.
    int nextRecord() const { return int(file_.completeRecords() + 1); }
    // Where a stored message's original is until its batch is flushed:
    // a large one placed (`path`), a small one noted in the pending file
    // (`noted`, put in place by putInPlace on the flush's thread).
    struct Placed {
        QString path;
        QList<Originals::Noted> noted;
    };
    // Stores `mail` as record k: its original (when it has one; `placed`
    // gets where), a journal line for each of `uids` (the messages on the
    // server it holds: several for a split message put together), the
    // record. Nothing on disk yet (flushed with its batch).
    Status store(int k, const ReceivedMail &mail, const QStringList &uids, Placed &placed) const;
    // Puts the noted originals in place; `made` gets the files made. Safe
    // on the flush's thread while store() goes on.
    Status putInPlace(const QList<Originals::Noted> &noted, QStringList &made) const
    {
        return originals_.putInPlace(noted, made);
    }
    // The files and folders a batch's flush makes durable besides what the
    // messages name themselves: the record file (and the originals' folder
    // when any was placed).
    QString originalsFolder() const { return originals_.folder(); }
    // The file where the noted originals are durable until endStoring: a
    // batch with noted originals flushes it (not each original).
    QString pendingOriginals() const { return originals_.pendingFile(); }
    // Where a large message's original waits until store places it.
    QString originalWaiting() const;
    // The check is over: every original noted is in place (putInPlace),
    // unless `originalsWait` (the next start or check puts them there).
    // The journal goes when every id it names is remembered
    // (`idsRemembered`).
    void endStoring(bool idsRemembered, bool originalsWait = false);
    // The record file is let go (also when the check ended early).
    void release() const { file_.release(); }

    // The journal a check cut short left (false when there is none), and
    // whether record `k` is in the file as a line of it describes it.
    bool readJournal(RetrievalJournal::Contents &out) const { return journal_.read(out); }
    bool holds(int k, quint64 fingerprint) const;
    Status removeJournal() { return journal_.remove(); }

private:
    store::MailFile file_;
    Originals originals_;
    RetrievalJournal journal_;
    QString journalPath_;
    const WorkLock &work_;
};

} // namespace norvik::mail
