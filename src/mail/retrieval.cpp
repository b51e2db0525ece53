#include "retrieval.h"

#include "core/cp932.h"
#include "core/fileio.h"
#include "mail/attachmentnote.h"
#include "mail/attachmentwork.h"
#include "mail/backgroundflush.h"
#include "mail/maillibrary.h"
#include "mail/retrievaljournal.h"
#include "mail/serveraddress.h"
#include "mail/uidlstore.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <utility>

namespace norvik::mail {

namespace {

QByteArray beforeNul(const QByteArray &bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

QString text(const QByteArray &buffer)
{
    return cp932::decode(beforeNul(buffer));
}

// Whether every line of `contents` already ends in CR LF.
bool allLinesEndInCrLf(const QByteArray &contents)
{
    if (!contents.isEmpty() && !contents.endsWith("\r\n"))
        return false;
    for (qsizetype i = contents.indexOf('\n'); i >= 0; i = contents.indexOf('\n', i + 1)) {
        if (i == 0 || contents[i - 1] != '\r')
            return false;
    }
    return contents.count('\r') == contents.count('\n');
}

// Every line of `contents` followed by CR LF (lines end at CR LF, CR or LF).
QByteArray linesWithCrLf(const QByteArray &contents)
{
    if (allLinesEndInCrLf(contents))
        return contents; // shared, not copied: messages can be large
    QByteArray out;
    out.reserve(contents.size() + contents.size() / 32 + 2);
    qsizetype pos = 0;
    while (pos < contents.size()) {
        qsizetype end = pos;
        while (end < contents.size() && contents[end] != '\r' && contents[end] != '\n')
            ++end;
        out.append(contents.constData() + pos, end - pos);
        out.append("\r\n");
        if (end < contents.size() && contents[end] == '\r' && end + 1 < contents.size() && contents[end + 1] == '\n')
            ++end;
        pos = end + 1;
    }
    return out;
}

class Flag {
public:
    explicit Flag(bool &flag)
        : flag_(flag)
    {
        flag_ = true;
    }
    ~Flag() { flag_ = false; }
    Flag(const Flag &) = delete;
    Flag &operator=(const Flag &) = delete;

private:
    bool &flag_;
};

} // namespace

QString attachmentNote()
{
    return QStringLiteral("♪♪♪　添付ファイルがありましので、添付フォルダに展開しました。♪♪♪");
}

Retrieval::Retrieval(const ProgramFolder &folder, MailLibrary &library, store::MailFile &received,
                     RetrievalWindows &windows, AccountSource &accounts)
    : folder_(folder)
    , library_(library)
    , received_(received)
    , windows_(windows)
    , accounts_(accounts)
{
}

void Retrieval::CheckMail()
{
    if (checking_)
        return;
    const Flag running(checking_);
    lastStored_ = 0;
    check();
}

void Retrieval::check()
{
    // A failure ends the check; what fails after it (the stored messages
    // that cannot be flushed on the same full disk, ...) follows from it.
    // So a check shows one box: the first failure's.
    bool told = false;
    auto error = [this, &told](const QString &message) {
        if (std::exchange(told, true))
            return;
        windows_.ask({message, QStringLiteral("エラー"), MessageIcon::Critical, MessageButtons::Ok});
    };

    if (servers_.pop3.isEmpty()) {
        windows_.setNewMailCount(QStringLiteral("0"));
        return;
    }
    const int h = library_.NMailPop3Connect(servers_.pop3);
    windows_.setStatusText(QStringLiteral("メールのチェックをしています。"));
    if (h == -1) {
        windows_.setNewMailCount(QStringLiteral("0"));
        error(library_.NMailGetMessage());
        return;
    }

    const Account account = accounts_.account();
    windows_.setAccountBoxes(account.id, account.password);
    if (account.id.isEmpty() || account.password.isEmpty()) {
        windows_.showAccountDialog();
        library_.NMailPop3Close(h);
        windows_.setNewMailCount(QStringLiteral("0"));
        return;
    }

    const int c = library_.NMailPop3Authenticate(h, account.id, account.password, servers_.apop != 0);
    if (c < 0) {
        error(library_.NMailGetMessage());
        library_.NMailPop3Close(h);
        windows_.setNewMailCount(QString::number(c));
        return;
    }

    // The mailbox is the account on that host, whatever port or scheme
    // reaches it.
    const auto address = parseServerAddress(servers_.pop3, Protocol::Pop3);
    const QString mailbox = account.id + u'@' + (address ? address->host : servers_.pop3);
    UidlStore stored(folder_.storedUidsFile());
    AttachmentWork work(folder_.attachmentWorkFolder(), folder_.attachmentFolder());
    RetrievalJournal journal(folder_.retrievalJournal());
    Status ready = stored.load(mailbox);
    if (ready.ok())
        ready = recover(stored, mailbox, work, journal);
    if (ready.ok())
        ready = work.begin();
    if (ready.ok())
        ready = journal.begin(mailbox);
    if (!ready.ok()) {
        error(ready.message());
        library_.NMailPop3Close(h);
        windows_.setNewMailCount(QStringLiteral("0"));
        return;
    }

    const bool keep = windows_.keepOnServer();
    const QString workFile = folder_.retrievalWorkFile();
    QSet<QString> remaining; // ids that stay on the server after this check
    bool complete = true;    // every message was looked at
    bool remembered = true;  // the id of every record written is remembered

    // Stored messages are made durable in batches: the records, the
    // attachments and the attachments' names flushed to disk, then the ids
    // added to the id file and flushed. That happens on another thread while
    // the next messages come in; a batch is deleted on the server only once
    // it is on disk. Until then the journal ties each record to its id.
    // While a flush is under way the next batch grows (up to kMaxBatch), so
    // that a slow disk gets fewer, larger flushes and the check need not
    // wait for it.
    struct Stored {
        int n;
        QString uid;
    };
    struct Batch {
        QList<Stored> messages;
        QStringList attachments; // their paths in the attachment folder
        QStringList uids() const
        {
            QStringList out;
            for (const Stored &m : messages)
                out << m.uid;
            return out;
        }
    };
    Batch filling, flushing;
    BackgroundFlush flusher;
    auto leaveOnServer = [&](const Batch &batch) {
        for (const Stored &m : batch.messages)
            remaining.insert(m.uid);
        remembered = false;
    };
    // Takes the batch being flushed in, when its flush is over (or waiting
    // for it), and deletes it on the server.
    auto collect = [&](bool wait) {
        if (!flusher.running() || (!wait && !flusher.finished()))
            return true;
        const Status s = flusher.collect();
        const Batch batch = std::exchange(flushing, {});
        if (!s.ok()) {
            // Nothing of the batch is deleted; its journal lines stay for the
            // next check.
            error(s.message() + QStringLiteral("\n\nこのメールはサーバーに残してあります。"));
            leaveOnServer(batch);
            return false;
        }
        stored.remember(batch.uids());
        QList<int> numbers, deleted;
        if (!keep) {
            for (const Stored &m : batch.messages)
                numbers << m.n;
            library_.NMailPop3DeleteMails(h, numbers, deleted);
        }
        for (const Stored &m : batch.messages) {
            if (!deleted.contains(m.n))
                remaining.insert(m.uid);
        }
        return true;
    };
    // Hands the stored messages to the flush, after the batch before them;
    // unless `now`, only when that one is over or too much has piled up.
    constexpr qsizetype kBatch = 32, kMaxBatch = 4 * kBatch;
    auto settle = [&](bool now) {
        if (filling.messages.isEmpty())
            return true;
        if (!now && flusher.running() && filling.messages.size() < kMaxBatch)
            return true;
        if (!collect(true)) {
            leaveOnServer(std::exchange(filling, {}));
            return false;
        }
        if (Status s = stored.claim(); !s.ok()) {
            error(s.message() + QStringLiteral("\n\nこのメールはサーバーに残してあります。"));
            leaveOnServer(std::exchange(filling, {}));
            return false;
        }
        flushing = std::exchange(filling, {});
        BackgroundFlush::Batch job;
        job.files << received_.path() << flushing.attachments;
        if (!flushing.attachments.isEmpty())
            job.folders << work.attachmentFolder();
        job.idFile = folder_.storedUidsFile();
        job.idLines = stored.linesFor(flushing.uids());
        flusher.start(job);
        return true;
    };

    MailBuffers b;
    for (int n = 1; n <= c; ++n) {
        if (!collect(false)) {
            complete = false;
            break;
        }
        const QString uid = library_.NMailPop3GetUidl(h, n);
        if (!uid.isEmpty() && stored.contains(uid)) {
            // Stored by an earlier check: it stayed on the server on purpose,
            // or its deletion was never committed.
            if (keep || library_.NMailPop3DeleteMail(h, n) < 0)
                remaining.insert(uid);
            continue;
        }

        if (library_.NMailPop3GetMailStatus(h, n, b) < 0 || library_.NMailPop3GetMail(h, n, b) < 0) {
            error(library_.NMailGetMessage());
            complete = false;
            break;
        }
        // The next message to fetch comes in while this one is worked on.
        for (int m = n + 1; m <= c; ++m) {
            const QString next = library_.NMailPop3GetUidl(h, m);
            if (next.isEmpty() || !stored.contains(next)) {
                library_.NMailPop3Prefetch(h, m);
                break;
            }
        }
        // The note goes to a body that mentions "attachment" (as a multipart
        // body does in its part headers) and to any message a file was
        // extracted from.
        const bool hasAttachment = beforeNul(b.body).contains("attachment");

        // The message text goes through the work file, as the attachment
        // extraction expects it. The body is written whole: a raw body (see
        // MailBuffers) may hold NUL bytes that belong to an attachment.
        Status io = fileio::writeFile(workFile, beforeNul(b.header) + "\r\n" + b.body + "\r\n");
        QByteArray whole;
        if (io.ok())
            io = fileio::readFile(workFile, whole);
        if (!io.ok()) {
            error(io.message());
            complete = false;
            break;
        }
        whole = linesWithCrLf(whole);
        whole.append('\0');

        const int r = library_.NMailAttachmentFileFirst(b, work.extractionFolder() + u'/', workFile, whole);
        library_.NMailAttachmentFileClose();
        QFile::remove(workFile);
        if (r == MailLibrary::AttachmentCannotOpen) {
            // Storing the message without its files and deleting it would
            // lose them: the check stops and the message waits on the server.
            error(QStringLiteral("添付ファイルをオープンできません\n\n") + library_.NMailGetMessage() +
                  QStringLiteral("\n\nこのメールはサーバーに残してあります。"));
            complete = false;
            break;
        }
        QStringList extracted;
        for (const QString &path : library_.lastSavedFiles())
            extracted << QFileInfo(path).fileName();
        if (r == MailLibrary::PartialMessage)
            windows_.ask({QStringLiteral("分割されたメールが全て揃っていません"), programTitle(), MessageIcon::Warning,
                          MessageButtons::Ok});

        staged_ = {text(b.subject), text(b.from), text(b.date), text(b.body)};
        if (hasAttachment || !extracted.isEmpty())
            staged_.body = withAttachmentNote(staged_.body, work.placedNames(extracted));
        windows_.stageMessage(staged_);

        // The record this message gets. Its attachments wait under that
        // number until the record is written, then move into place.
        const int k = int(received_.completeRecords() + 1);
        if (Status s = extracted.isEmpty() ? Status() : work.hold(k); !s.ok()) {
            error(s.message() + QStringLiteral("\n\nこのメールはサーバーに残してあります。"));
            complete = false;
            break;
        }
        if (Status s = store(k, &journal, uid); !s.ok()) {
            if (!extracted.isEmpty())
                work.discard(k);
            error(s.message() + QStringLiteral("\n\nこのメールはサーバーに残してあります。"));
            complete = false;
            break;
        }
        ++lastStored_;
        QStringList moved;
        if (Status s = extracted.isEmpty() ? Status() : work.publish(k, extracted, moved); !s.ok()) {
            // The record is written: the next check finishes the move (its
            // journal line stays) and remembers the message then.
            error(s.message() + QStringLiteral("\n\nこのメールはサーバーに残してあります。"));
            leaveOnServer(Batch{{{n, uid}}, {}});
            complete = false;
            break;
        }
        filling.messages.append({n, uid});
        filling.attachments << moved;
        windows_.showProgress(n, c);
        if (filling.messages.size() >= kBatch && !settle(false)) {
            complete = false;
            break;
        }
    }
    if (!settle(true) || !collect(true))
        complete = false;

    const bool closed = library_.NMailPop3Close(h) == 0;
    if (closed && complete) {
        // Forget the ids of messages that are gone from the server. A QUIT
        // that failed may have left deletions uncommitted: keep them all.
        remaining.remove(QString());
        (void)stored.prune(remaining);
    }
    if (remembered)
        (void)journal.remove();
    work.finish();
    windows_.setNewMailCount(QString::number(lastStored_));
    if (lastStored_ > 0 && windows_.autoShow())
        windows_.showReceivedList();
}

Status Retrieval::recover(UidlStore &stored, const QString &mailbox, AttachmentWork &work, RetrievalJournal &journal)
{
    RetrievalJournal::Contents left;
    const bool hadJournal = journal.read(left);
    const QList<int> folders = work.leftovers();
    if (!hadJournal && folders.isEmpty())
        return {};

    // The records the journal names that are in the file as it describes
    // them. A journal from an earlier boot is not trusted (see
    // RetrievalJournal): those messages are fetched again.
    QStringList uids;
    QSet<int> written;
    if (left.thisBoot) {
        store::MailFile file(received_.path(), received_.tempPath());
        for (const RetrievalJournal::Entry &e : std::as_const(left.entries)) {
            const bool forget = e.uid.isEmpty() || left.mailbox != mailbox || stored.contains(e.uid);
            if (forget && !folders.contains(e.record))
                continue;
            if (file.read(e.record) != store::ReadResult::Ok ||
                RetrievalJournal::fingerprint(file.buffer().bytes()) != e.fingerprint)
                continue;
            written.insert(e.record);
            if (!forget)
                uids << e.uid;
        }
    }
    // The attachments of a message whose record was written go where they
    // belong; those of a message that was not stored go (it comes again).
    QStringList moved;
    for (int k : folders) {
        if (!written.contains(k)) {
            work.discard(k);
            continue;
        }
        QStringList paths;
        if (Status s = work.publish(k, {}, paths); !s.ok())
            return s;
        moved << paths;
    }
    // On disk before the ids are.
    if (!uids.isEmpty() || !moved.isEmpty()) {
        BackgroundFlush::Batch flush;
        flush.files << received_.path() << moved;
        if (!moved.isEmpty())
            flush.folders << work.attachmentFolder();
        if (Status s = BackgroundFlush::flush(flush); !s.ok())
            return s;
        if (Status s = stored.add(uids); !s.ok())
            return s;
    }
    return journal.remove();
}

Status Retrieval::StoreReceivedMail(int k)
{
    return store(k, nullptr, QString());
}

Status Retrieval::store(int k, const RetrievalJournal *journal, const QString &uid)
{
    const StagedMessage &m = staged_;
    store::MailRecord &r = received_.buffer();
    r.setSubject(trimSpaces(m.subject));
    r.setFrom(trimSpaces(m.from));
    r.setDate(trimSpaces(m.date));
    r.setBody(trimSpaces(m.body));
    r.setLineEnd();
    r.setLiveFlag(1);
    // The journal line goes first: a record whose line is missing would be
    // stored again after a crash, a line whose record is missing is not
    // believed.
    if (journal) {
        if (Status s = journal->note({k, RetrievalJournal::fingerprint(r.bytes()), uid}); !s.ok())
            return s;
    }
    // Flushed to disk by the check before the message is deleted.
    return received_.write(k, store::Sync::Later);
}

} // namespace norvik::mail
