#include "retrieval.h"

#include "core/cp932.h"
#include "mail/attachmentnote.h"
#include "mail/attachmentwork.h"
#include "mail/backgroundflush.h"
#include "mail/inbox.h"
#include "mail/maillibrary.h"
#include "mail/messagepieces.h"
#include "mail/oauthredirect.h"
#include "mail/retrievaljournal.h"
#include "mail/serveraddress.h"
#include "mail/uidlstore.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <optional>

#include <utility>

namespace norvik::mail {

namespace {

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

Retrieval::Retrieval(const ProgramFolder &folder, MailLibrary &library, Inbox &inbox, RetrievalWindows &windows,
                     AccountSource &accounts)
    : folder_(folder)
    , library_(library)
    , inbox_(inbox)
    , windows_(windows)
    , accounts_(accounts)
{
}

// One mail check, stage by stage: connect and list; for each message, fetch
// it (one stream: the spool file, one parse, the attachments straight into
// their files) and store it; settle the stored messages in batches (durable,
// then deleted on the server); finish.
//
// Stored messages are made durable in batches: the records, the attachments
// and the attachments' names flushed to disk, then the ids added to the id
// file and flushed. That happens on another thread while the next messages
// come in; a batch is deleted on the server only once it is on disk. Until
// then the journal ties each record to its id. While a flush is under way
// the next batch grows (up to kMaxBatch), so that a slow disk gets fewer,
// larger flushes and the check need not wait for it.
class Retrieval::Run {
public:
    explicit Run(Retrieval &retrieval)
        : r_(retrieval)
    {
    }
    ~Run() { r_.inbox_.release(); }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    void go()
    {
        if (!connectAndList())
            return;
        for (int n = 1; n <= count_; ++n) {
            if (!collect(false) || !take(n)) {
                complete_ = false;
                break;
            }
        }
        // A check that stopped leaves the pieces it held on the server: the
        // next one may find them all.
        if (complete_ && !storeIncompletePieces())
            complete_ = false;
        if (complete_ && !takeLarge())
            complete_ = false;
        if (!settle(true) || !collect(true))
            complete_ = false;
        finish();
    }

private:
    struct Stored {
        int n;
        QString uid;
    };
    struct Batch {
        QList<Stored> messages;
        QStringList attachments;       // their paths in the attachment folder
        QStringList originals;         // the originals placed for them
        QList<Originals::Noted> noted; // and those still in the pending file
        QStringList uids() const
        {
            QStringList out;
            for (const Stored &m : messages)
                out << m.uid;
            return out;
        }
    };
    static constexpr qsizetype kBatch = 32, kMaxBatch = 16 * kBatch;
    // Messages asked for ahead of their turn, where the server takes
    // pipelined commands: so many bytes together (by LIST's sizes), enough
    // to keep a line with a long round trip busy, and at most so many
    // messages. What is on its way waits in the system's buffers, not in
    // the program's memory (a batch's DELEs go out behind it), so the
    // window only bounds how far ahead the server is asked.
    static constexpr qint64 kAheadBytes = 4 * 1024 * 1024;
    static constexpr qsizetype kAheadMessages = 1024;

    // A failure ends the check; what fails after it (the stored messages
    // that cannot be flushed on the same full disk, ...) follows from it.
    // So a check shows one box: the first failure's.
    void error(const QString &message)
    {
        if (std::exchange(told_, true))
            return;
        r_.windows_.ask(
            {ServerBox::withQuotaAdvice(message), QStringLiteral("エラー"), MessageIcon::Critical, MessageButtons::Ok});
    }
    static QString leftOnServer(const QString &message)
    {
        return message + QStringLiteral("\n\nこのメールはサーバーに残してあります。");
    }

    // Connects, logs in and lists the mailbox, and makes ready to store:
    // what an earlier check left is taken in. False when the check is over.
    bool connectAndList()
    {
        RetrievalWindows &windows = r_.windows_;
        MailLibrary &library = r_.library_;
        if (r_.servers_.pop3.isEmpty()) {
            windows.setNewMailCount(QStringLiteral("0"));
            return false;
        }
        h_ = library.NMailPop3Connect(r_.servers_.pop3);
        windows.setStatusText(QStringLiteral("メールのチェックをしています。"));
        if (h_ == -1) {
            windows.setNewMailCount(QStringLiteral("0"));
            error(library.NMailGetMessage());
            return false;
        }

        const Account account = r_.accounts_.account();
        windows.setAccountBoxes(account.id, account.password);
        if (account.id.isEmpty() || (account.password.isEmpty() && !r_.signIn_)) {
            windows.showAccountDialog();
            library.NMailPop3Close(h_);
            windows.setNewMailCount(QStringLiteral("0"));
            return false;
        }

        QString failure;
        count_ = r_.signIn_ ? r_.logInWithToken(h_, account.id, failure)
                            : library.NMailPop3Authenticate(h_, account.id, account.password, r_.servers_.apop != 0);
        if (count_ < 0) {
            error(r_.signIn_ ? failure : library.NMailGetMessage());
            library.NMailPop3Close(h_);
            windows.setNewMailCount(QString::number(count_));
            return false;
        }

        // The mailbox is the account on that host, whatever port or scheme
        // reaches it.
        const auto address = parseServerAddress(r_.servers_.pop3, Protocol::Pop3);
        const QString mailbox = account.id + u'@' + (address ? address->host : r_.servers_.pop3);
        const ProgramFolder &folder = r_.folder_;
        stored_.emplace(folder.storedUidsFile());
        work_.emplace(folder.attachmentWorkFolder(), folder.attachmentFolder());
        Inbox &inbox = r_.inbox_;
        originalFile_ = inbox.originalWaiting();
        pieces_.emplace(folder.attachmentWorkFolder() + QStringLiteral("/pieces"), QFileInfo(originalFile_).path());
        Status ready = stored_->load(mailbox);
        if (ready.ok())
            ready = r_.recover(*stored_, mailbox, *work_);
        if (ready.ok())
            ready = work_->begin();
        // Originals a check cut short left without their records go first;
        // the journal begins anew and the record file stays open from the
        // first record of the check to the last (the windows take no input
        // while a check runs, so nothing else replaces it meanwhile).
        if (ready.ok())
            ready = inbox.beginStoring(mailbox);
        if (!ready.ok()) {
            error(ready.message());
            library.NMailPop3Close(h_);
            windows.setNewMailCount(QStringLiteral("0"));
            return false;
        }
        ServerBoxSettings box = windows.serverBox();
        box.askAgain = r_.askLarge_ && std::exchange(r_.askLargeAgain_, false);
        box_.emplace(folder.serverBoxFile(), box, QDateTime::currentSecsSinceEpoch());
        if (Status s = box_->load(mailbox); !s.ok())
            tell(windows, s.message(), MessageIcon::Warning); // read as empty: nothing goes sooner for it
        box_->measure(library, h_, count_);
        keep_ = box_->keeps(windows.keepOnServer());
        spoolFile_ = folder.retrievalWorkFile();
        return true;
    }

    // Message n: fetched and stored, unless an earlier check stored it.
    // False stops the check.
    bool take(int n)
    {
        MailLibrary &library = r_.library_;
        const QString uid = library.NMailPop3GetUidl(h_, n);
        if (!uid.isEmpty() && stored_->contains(uid)) {
            // Stored by an earlier check: it stayed on the server on purpose
            // (until its days there are over), or its deletion was never
            // committed.
            if ((keep_ && !box_->expired(uid)) || library.NMailPop3DeleteMailsBehind(h_, {n}) < 0)
                remaining_.insert(uid);
            else
                deleting_.insert(n, uid);
            return true;
        }
        if (const qint64 size = library.NMailPop3GetMailSize(h_, n); box_->tooLarge(n, size)) {
            box_->setAside(n, uid, size);
            return true;
        }
        const Receipt receipt = fetch(n);
        if (!receipt.ok()) {
            failed(receipt);
            return false;
        }
        // A piece of a split message waits for the others; the last one to
        // come stores the whole message.
        MessagePieces::Held held = MessagePieces::Held::No;
        if (Status s = pieces_->hold(n, uid, receipt.mail, held); !s.ok()) {
            error(leftOnServer(s.message()));
            return false;
        }
        if (held == MessagePieces::Held::Completes) {
            if (!storeWhole())
                return false;
        } else if (held == MessagePieces::Held::No) {
            if (receipt.mail.partial)
                incomplete(pieceLabel(receipt.mail.header).value_or(PieceLabel()).id);
            if (!store({{n, uid}}, receipt.mail))
                return false;
        }
        r_.windows_.showProgress(n, count_);
        return filling_.messages.size() < kBatch || settle(false);
    }

    void failed(const Receipt &receipt)
    {
        error(receipt.failure == Receipt::Failure::Attachment
                  ? leftOnServer(QStringLiteral("添付ファイルをオープンできません\n\n") + receipt.error)
                  : receipt.error);
    }

    // Tells that a split message is incomplete: once for each message (id),
    // every time for a piece without one.
    void incomplete(const QString &id)
    {
        if (!id.isEmpty() && std::exchange(noticed_[id], true))
            return;
        r_.windows_.ask({QStringLiteral("分割されたメールが全て揃っていません"), programTitle(), MessageIcon::Warning,
                         MessageButtons::Ok});
    }

    // The large messages the user asks for now (see ServerBox::ask).
    bool takeLarge()
    {
        if (!r_.askLarge_)
            return true;
        QList<int> now;
        if (!box_->ask(r_.library_, h_, r_.windows_, now))
            return false;
        for (int n : std::as_const(now)) {
            if (!collect(false) || !take(n))
                return false;
        }
        return true;
    }

    // The pieces of a split message put together and received again as one
    // message from that file, stored as one record in place of them all.
    bool storeWhole()
    {
        QString path;
        QList<MessagePieces::Piece> pieces;
        if (Status s = pieces_->join(path, pieces); !s.ok()) {
            error(leftOnServer(s.message()));
            return false;
        }
        const Receipt whole = r_.library_.receiveFile(path, spoolFile_, work_->extractionFolder(), originalFile_);
        QFile::remove(path);
        if (!whole.ok()) {
            failed(whole);
            return false;
        }
        if (whole.mail.partial)
            incomplete(QString());
        QList<Stored> messages;
        for (const MessagePieces::Piece &piece : std::as_const(pieces))
            messages.append({piece.n, piece.uid});
        return store(messages, whole.mail);
    }

    // The pieces of split messages whose other pieces did not come, stored
    // one by one as they came (their content as a file), with one notice for
    // each message.
    bool storeIncompletePieces()
    {
        QList<MessagePieces::Piece> left = pieces_->takeIncomplete();
        for (MessagePieces::Piece &piece : left) {
            if (!collect(false))
                return false;
            if (Status s = pieces_->restore(piece, work_->extractionFolder()); !s.ok()) {
                error(leftOnServer(s.message()));
                return false;
            }
            incomplete(piece.label.id);
            if (!store({{piece.n, piece.uid}}, piece.mail))
                return false;
            if (filling_.messages.size() >= kBatch && !settle(false))
                return false;
        }
        return true;
    }

    // The message through the spool file into its parts; its attachments
    // wait in the extraction folder.
    Receipt fetch(int n)
    {
        MailLibrary &library = r_.library_;
        // The next messages to fetch come in while this one is parsed and
        // stored: asked for in one go once what is on its way has fallen to
        // three quarters of the window, up to the window again.
        while (!ahead_.isEmpty() && ahead_.first().first <= n)
            aheadBytes_ -= ahead_.takeFirst().second;
        asked_ = std::max(asked_, n);
        QList<int> next;
        if (4 * aheadBytes_ <= 3 * kAheadBytes && 4 * ahead_.size() <= 3 * kAheadMessages) {
            while (asked_ < count_ && ahead_.size() < kAheadMessages) {
                const int m = asked_ + 1;
                const QString uid = library.NMailPop3GetUidl(h_, m);
                const qint64 size = std::max<qint64>(0, library.NMailPop3GetMailSize(h_, m));
                // Stored before, or too large to fetch without asking.
                if ((!uid.isEmpty() && stored_->contains(uid)) || box_->tooLarge(m, size)) {
                    asked_ = m;
                    continue;
                }
                if (aheadBytes_ + size > kAheadBytes && !ahead_.isEmpty())
                    break;
                asked_ = m;
                ahead_.append({m, size});
                aheadBytes_ += size;
                next << m;
            }
        }
        return library.receiveMessage(h_, n, spoolFile_, work_->extractionFolder(), next, originalFile_);
    }

    // Stages the message, writes its record (after its original and its
    // journal lines: one for each message on the server it holds, the pieces
    // of a split one) and moves its attachments into place. False stops the
    // check.
    bool store(const QList<Stored> &messages, ReceivedMail mail)
    {
        // The note (and the names of the files, as they will be called in
        // the attachment folder) goes to a body that mentions "attachment"
        // (as a multipart body does in its part headers) and to any message
        // a file was extracted from.
        QStringList extracted;
        for (const QString &path : std::as_const(mail.files))
            extracted << QFileInfo(path).fileName();
        if (mail.mentionsAttachment || !mail.files.isEmpty())
            mail.body = withAttachmentNote(mail.body, work_->placedNames(extracted));
        // The windows show it; they have no use for its original.
        r_.staged_ = mail;
        r_.staged_.original = {};
        r_.windows_.stageMessage(r_.staged_);

        // The record this message gets. Its attachments wait under that
        // number until the record is written, then move into place.
        const int k = r_.inbox_.nextRecord();
        if (Status s = extracted.isEmpty() ? Status() : work_->hold(k); !s.ok()) {
            error(leftOnServer(s.message()));
            return false;
        }
        QStringList uids;
        for (const Stored &m : messages)
            uids << m.uid;
        Inbox::Placed placed;
        if (Status s = r_.StoreReceivedMail(k, mail, uids, placed); !s.ok()) {
            if (!extracted.isEmpty())
                work_->discard(k);
            error(leftOnServer(s.message()));
            return false;
        }
        ++r_.lastStored_;
        QStringList moved;
        if (Status s = extracted.isEmpty() ? Status() : work_->publish(k, extracted, moved); !s.ok()) {
            // The record is written: the next check finishes the move (its
            // journal line stays) and remembers the message then.
            error(leftOnServer(s.message()));
            leave(Batch{messages, {}, {}, placed.noted});
            return false;
        }
        filling_.messages.append(messages);
        filling_.attachments << moved;
        if (!placed.path.isEmpty())
            filling_.originals << placed.path;
        filling_.noted << placed.noted;
        return true;
    }

    void leave(const Batch &batch)
    {
        unplaced_ << batch.noted;
        for (const Stored &m : batch.messages)
            remaining_.insert(m.uid);
        remembered_ = false;
    }

    // Takes the batch being flushed in, when its flush is over (or waiting
    // for it), and deletes it on the server.
    bool collect(bool wait)
    {
        if (!flusher_.running() || (!wait && !flusher_.finished()))
            return true;
        const Status s = flusher_.collect();
        const Batch batch = std::exchange(flushing_, {});
        if (!s.ok()) {
            // Nothing of the batch is deleted; its journal lines stay for the
            // next check.
            error(leftOnServer(s.message()));
            leave(batch);
            return false;
        }
        stored_->remember(batch.uids());
        // The DELEs go out behind the messages on their way; their answers
        // are read in turn.
        QList<int> numbers;
        for (const Stored &m : batch.messages)
            numbers << m.n;
        const bool deleting = !keep_ && r_.library_.NMailPop3DeleteMailsBehind(h_, numbers) == 0;
        for (const Stored &m : batch.messages) {
            if (deleting)
                deleting_.insert(m.n, m.uid);
            else
                remaining_.insert(m.uid);
        }
        return true;
    }

    // Hands the stored messages to the flush, after the batch before them;
    // unless `now`, only when that one is over or too much has piled up.
    bool settle(bool now)
    {
        if (filling_.messages.isEmpty())
            return true;
        if (!now && flusher_.running() && filling_.messages.size() < kMaxBatch)
            return true;
        if (!collect(true)) {
            leave(std::exchange(filling_, {}));
            return false;
        }
        if (Status s = stored_->claim(); !s.ok()) {
            error(leftOnServer(s.message()));
            leave(std::exchange(filling_, {}));
            return false;
        }
        flushing_ = std::exchange(filling_, {});
        BackgroundFlush::Batch job;
        // The small originals go into place on the flush's thread, before
        // it; what is flushed of them is the pending file that holds them
        // all (the files made from it are flushed together at the end of
        // the check).
        if (!flushing_.noted.isEmpty()) {
            job.before = [inbox = &r_.inbox_, noted = flushing_.noted](QStringList &) {
                QStringList made;
                return inbox->putInPlace(noted, made);
            };
            job.files << r_.inbox_.pendingOriginals();
        }
        job.files << r_.inbox_.path() << flushing_.attachments << flushing_.originals;
        if (!flushing_.attachments.isEmpty())
            job.folders << work_->attachmentFolder();
        if (!flushing_.originals.isEmpty())
            job.folders << r_.inbox_.originalsFolder();
        job.idFile = r_.folder_.storedUidsFile();
        job.idLines = stored_->linesFor(flushing_.uids());
        flusher_.start(job);
        return true;
    }

    void finish()
    {
        // A message stays on the server unless its DELE was answered +OK.
        if (!deleting_.isEmpty()) {
            QList<int> deleted;
            r_.library_.NMailPop3TakeDeleted(h_, deleted, true);
            for (int n : std::as_const(deleted))
                deleting_.remove(n);
            for (const QString &uid : std::as_const(deleting_))
                remaining_.insert(uid);
        }
        const bool closed = r_.library_.NMailPop3Close(h_) == 0;
        if (closed && complete_) {
            // Forget the ids of messages that are gone from the server. A
            // QUIT that failed may have left deletions uncommitted: keep
            // them all.
            remaining_.remove(QString());
            (void)stored_->prune(remaining_);
        }
        // When each message kept on the server came, for its days there.
        QSet<QString> kept;
        for (const QString &uid : std::as_const(remaining_)) {
            if (stored_->contains(uid))
                kept.insert(uid);
        }
        if (Status s = box_->settle(kept, closed && complete_); !s.ok())
            error(s.message());
        pieces_->clear();
        work_->finish();
        // The originals of records whose batch was not flushed go into place
        // now (those messages stay on the server); should that fail, the
        // next start or check puts them there from the pending file.
        QStringList made;
        const bool wait = !r_.inbox_.putInPlace(unplaced_, made).ok();
        // Every original has its record now; the journal goes once every id
        // it names is remembered.
        r_.inbox_.endStoring(remembered_, wait);
        r_.windows_.setNewMailCount(QString::number(r_.lastStored_));
        box_->tellIfFull(r_.windows_, r_.boxFullTold_);
        if (r_.lastStored_ > 0 && r_.windows_.autoShow())
            r_.windows_.showReceivedList();
    }

    Retrieval &r_;
    int h_ = -1;
    int count_ = 0;
    bool keep_ = false;
    bool told_ = false;
    std::optional<UidlStore> stored_;
    std::optional<AttachmentWork> work_;
    std::optional<MessagePieces> pieces_;
    std::optional<ServerBox> box_;
    QHash<QString, bool> noticed_;        // split messages told to be incomplete
    QString spoolFile_;                   // where a large message waits to be parsed
    QString originalFile_;                // where the original of a large one waits
    QSet<QString> remaining_;             // ids that stay on the server after this check
    QHash<int, QString> deleting_;        // DELE sent, its answer not taken yet
    QList<std::pair<int, qint64>> ahead_; // asked for ahead: number, size
    qint64 aheadBytes_ = 0;
    int asked_ = 0;          // the last message looked at for asking ahead
    bool complete_ = true;   // every message was looked at
    bool remembered_ = true; // the id of every record written is remembered
    Batch filling_, flushing_;
    QList<Originals::Noted> unplaced_; // of batches that were not flushed
    BackgroundFlush flusher_;
};

void Retrieval::CheckMail()
{
    if (checking_)
        return;
    const Flag running(checking_);
    lastStored_ = 0;
    if (!signInFirst())
        return;
    Run(*this).go();
}

bool Retrieval::signInFirst()
{
    if (!signIn_ || servers_.pop3.isEmpty())
        return true;
    const QString id = accounts_.account().id;
    if (id.isEmpty())
        return true; // the check asks for the account
    const OAuthSignIn::Token token = signIn_->token(id, signInMode_);
    if (token.status.ok())
        return true;
    windows_.setNewMailCount(QStringLiteral("0"));
    windows_.ask({token.status.message(), programTitle(), MessageIcon::Warning, MessageButtons::Ok});
    return false;
}

int Retrieval::logInWithToken(int h, const QString &user, QString &failure)
{
    for (int attempt = 0;; ++attempt) {
        const OAuthSignIn::Token token = signIn_->token(user, OAuthSignIn::Mode::Quiet);
        if (!token.status.ok()) {
            failure = token.status.message();
            return MailLibrary::LoginRefused;
        }
        const int count = library_.NMailPop3AuthenticateWithToken(h, user, token.value);
        failure = library_.NMailGetMessage();
        // A token the server no longer takes (expired early, revoked): a new
        // one, once, without a word.
        if (count != MailLibrary::LoginRefused || attempt > 0 || !isTokenRefusal(failure))
            return count;
        signIn_->refused(user, token.value);
    }
}

Status Retrieval::recover(UidlStore &stored, const QString &mailbox, AttachmentWork &work)
{
    RetrievalJournal::Contents left;
    const bool hadJournal = inbox_.readJournal(left);
    const QList<int> folders = work.leftovers();
    if (!hadJournal && folders.isEmpty())
        return {};

    // The records the journal names that are in the file as it describes
    // them. A journal from an earlier boot is not trusted (see
    // RetrievalJournal): those messages are fetched again.
    QStringList uids;
    QSet<int> written;
    if (left.thisBoot) {
        for (const RetrievalJournal::Entry &e : std::as_const(left.entries)) {
            const bool forget = e.uid.isEmpty() || left.mailbox != mailbox || stored.contains(e.uid);
            if (forget && !folders.contains(e.record))
                continue;
            if (!inbox_.holds(e.record, e.fingerprint))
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
        flush.files << inbox_.path() << moved;
        if (!moved.isEmpty())
            flush.folders << work.attachmentFolder();
        if (Status s = BackgroundFlush::flush(flush); !s.ok())
            return s;
        if (Status s = stored.add(uids); !s.ok())
            return s;
    }
    return inbox_.removeJournal();
}

Status Retrieval::StoreReceivedMail(int k, const ReceivedMail &mail, const QStringList &uids, Inbox::Placed &placed)
{
    return inbox_.store(k, mail, uids, placed);
}

} // namespace norvik::mail
