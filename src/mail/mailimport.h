#pragma once

#include "core/status.h"
#include "core/worklock.h"
#include "mail/attachmentwork.h"
#include "mail/backgroundflush.h"
#include "mail/inbox.h"
#include "mail/mailsource.h"
#include "mail/originals.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace norvik {
class ProgramFolder;
}

namespace norvik::mail {

// What an import did.
struct ImportResult {
    int found = 0;       // messages found in the source
    int added = 0;       // stored as received mail
    int present = 0;     // already there (or twice in the source): not stored again
    QStringList damaged; // one line each: which message, and why it was not stored
    bool cancelled = false;
    // Why the import stopped before the end (the received mail is full, a
    // file of the store could not be written); empty when it went through.
    QString error;
};

// Mail from another program's mailboxes (MailSource: mbox, MH, Maildir,
// .eml files, .bmf) into the received mail, each message as a received one
// is stored: the same parse, charsets and extraction of attachments into
// the attachment folder (MailLibrary::receiveBytes), its record and its
// original (Inbox::store), the attachment note. In the order of their dates.
//
// A message the received mail already holds (the same Message-ID and Date,
// or the same bytes) is not stored again, so an import run twice adds
// nothing. A message that can not be read or is no message is counted and
// named, and the import goes on. Stored messages are made durable in
// batches; killed at any moment, the store holds each message once or not
// at all (the journal and the attachments waiting under their record's
// number are settled by the next import or check), and the import can be
// run again.
//
// One piece of mail work: the WorkLock is held from begin() to finish().
// The window runs it in steps (step()), so that it stays live.
class MailImport {
public:
    MailImport(const ProgramFolder &folder, Inbox &inbox, WorkLock &work);
    ~MailImport();
    MailImport(const MailImport &) = delete;
    MailImport &operator=(const MailImport &) = delete;

    // Takes the work lock, settles an import cut short, finds the messages
    // under `path` and what the received mail holds already. A failure
    // (nothing done) when mail work runs, a mail check cut short waits, the
    // source can not be read or the store can not be prepared.
    Status begin(const QString &path);

    int total() const { return int(source_.messages().size()); }
    int done() const { return next_; }

    // Stores the next messages, up to `count`. False when every message is
    // done or the import stopped (finish() tells why).
    bool step(int count);

    // Makes what was stored durable and ends the work (the lock let go).
    // `cancelled`: the user stopped it (the rest is not stored).
    ImportResult finish(bool cancelled = false);

    // The whole import on the calling thread; `progress(done, total)` after
    // each message, returning false cancels.
    static ImportResult run(const ProgramFolder &folder, Inbox &inbox, WorkLock &work, const QString &path,
                            const std::function<bool(int done, int total)> &progress = {});

    // At start: an import cut short is settled (the attachments of its
    // written records put in place, the rest discarded, its journal
    // removed, so that deleting mail is not refused). Nothing when no
    // import's journal waits.
    Status settleCutShort();

    // The name an import gives its journal (see RetrievalJournal).
    static QString journalName();

    // The keys by which a message is known: "m" + Message-ID and Date when
    // it has a Message-ID, and "d" + the SHA-256 of its bytes with CR LF
    // line ends.
    static QByteArray idKey(QByteArrayView message);
    static QByteArray bytesKey(QByteArrayView message);

private:
    Status recover();
    Status loadKnown();
    // Stores message i; false stops the import (result_.error).
    bool take(int i);
    // Makes the stored messages durable, on the flush's thread while the
    // next ones are stored; `wait` until they are.
    Status settle(bool wait);
    void stop(const QString &error);

    const ProgramFolder &folder_;
    Inbox &inbox_;
    WorkLock &work_;
    std::optional<WorkLock::Hold> hold_;
    MailSource source_;
    AttachmentWork attachments_;
    QSet<QByteArray> known_;
    int next_ = 0;
    bool storing_ = false;
    bool stopped_ = false;
    ImportResult result_;
    // Stored and not yet durable.
    QStringList placed_, moved_;
    QList<Originals::Noted> noted_;
    int unsettled_ = 0;
    BackgroundFlush flusher_;
};

} // namespace norvik::mail
