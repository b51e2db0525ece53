/*
 * Imports messages from a mail source into the received mail, one message per take() call,
 * skipping any message whose Message-ID-and-Date key or line-end-normalized SHA-256 key is already
 * in known_, so a second run adds nothing. begin() takes the work lock, prepares the inbox and
 * attachment folder, settles what a cut-short import left through its journal, opens the inbox for
 * storing and loads the keys of the mail already stored. step() then calls take() for each message
 * in order, and finish() (or the destructor) waits for the last flush, ends storing and lets the
 * lock go. Each stored message adds its original path, moved attachment paths and noted originals
 * to pending lists. settle() hands those lists to the background flusher every 256 messages and at
 * the end, with at most one flush running at a time.
 */
#include "mailimport.h"

#include "core/fileio.h"
#include "core/programfolder.h"
#include "mail/attachmentnote.h"
#include "mail/backgroundflush.h"
#include "mail/maillibrary.h"
#include "mail/mimeparse.h"
#include "mail/retrievaljournal.h"
#include "store/recordfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace norvik::mail {

namespace {

// Messages stored between two flushes.
constexpr int kBatch = 256;
// Enough of an original to find its Message-ID.
constexpr qint64 kHeaderLook = 64 * 1024;

// The first line is a header field ("Name: value"): what a message starts with.
bool startsWithHeader(QByteArrayView bytes)
{
    // Counts the leading bytes that are printable ASCII other than space and ':'; "From: x" stops
    // at i = 4 on ':' and passes, while " From:" (i = 0) and "From x" (stops on the space) fail.
    qsizetype i = 0;
    while (i < bytes.size() && bytes[i] > ' ' && bytes[i] < 127 && bytes[i] != ':')
        ++i;
    return i > 0 && i < bytes.size() && bytes[i] == ':';
}

// simplified() trims the value and collapses each run of whitespace, folded line breaks included,
// into one space, so a folded and an unfolded header give the same key.
QByteArray headerValue(QByteArrayView message, QByteArrayView name)
{
    return findHeader(message, name).simplified();
}

// The message names store::kMaxRecordNumber, the highest record number take() will assign.
QString fullText()
{
    return QStringLiteral("受信メールが上限の %1 通に達したため、これ以上取り込めません。"
                          "不要なメールを削除してから、もう一度取り込んでください。")
        .arg(store::kMaxRecordNumber);
}

} // namespace

MailImport::MailImport(const ProgramFolder &folder, Inbox &inbox, WorkLock &work)
    : folder_(folder)
    , inbox_(inbox)
    , work_(work)
    , attachments_(folder.attachmentWorkFolder(), folder.attachmentFolder())
{
}

// An import never finished is treated as cancelled: whatever was stored is still flushed and the
// work lock is released.
MailImport::~MailImport()
{
    if (hold_)
        (void)finish(true);
}

QString MailImport::journalName()
{
    return QStringLiteral("(import)");
}

// Empty when the message has no Message-ID, so the caller falls back to bytesKey() alone; two
// messages with the same ID but different Date headers get different keys.
QByteArray MailImport::idKey(QByteArrayView message)
{
    const QByteArray id = headerValue(message, "Message-ID");
    if (id.isEmpty())
        return {};
    return "m" + id + '\n' + headerValue(message, "Date");
}

// Each line is hashed without its CR or LF and then followed by CR LF, so "a\nb" and "a\r\nb\r\n"
// both hash as "a\r\nb\r\n"; a last line with no newline still gets one. The key is "d" followed
// by the 32 raw digest bytes, not hex.
QByteArray MailImport::bytesKey(QByteArrayView message)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qsizetype at = 0; at < message.size();) {
        const qsizetype nl = message.indexOf('\n', at);
        QByteArrayView line = message.sliced(at, (nl < 0 ? message.size() : nl) - at);
        if (line.endsWith('\r'))
            line.chop(1);
        hash.addData(line);
        hash.addData("\r\n");
        at = nl < 0 ? message.size() : nl + 1;
    }
    return "d" + hash.result();
}

// Every failure after the lock is taken goes through fail(), which releases the lock again, so a
// failed begin() leaves no work held.
Status MailImport::begin(const QString &path)
{
    if (work_.busy())
        return Status::failure(workBusyText());
    result_ = {};
    next_ = 0;
    stopped_ = false;
    hold_.emplace(work_);
    auto fail = [&](const Status &s) {
        hold_.reset();
        return s;
    };
    if (Status s = source_.open(path); !s.ok())
        return fail(s);
    // The source's unreadable messages count as found and are reported as damaged from the start,
    // next to the ones take() later rejects.
    result_.found = total() + int(source_.unreadable().size());
    result_.damaged = source_.unreadable();
    if (Status s = inbox_.create(); !s.ok())
        return fail(s);
    // A folder copied without its attachment folder gets one.
    if (!QDir().mkpath(folder_.attachmentFolder()))
        return fail(Status::failure(
            fileio::errorText(QStringLiteral("フォルダーを作れません。"), folder_.attachmentFolder(), errno)));
    // Must run before attachments_.begin() and beginStoring(), because it publishes or discards
    // the attachment folders left under record numbers by a previous run.
    if (Status s = recover(); !s.ok())
        return fail(s);
    if (Status s = attachments_.begin(); !s.ok())
        return fail(s);
    // The originals a cut-short import left go into place (or away) here,
    // before the keys of the stored mail are read.
    if (Status s = inbox_.beginStoring(journalName()); !s.ok())
        return fail(s);
    storing_ = true;
    // Storing has already begun here, so a failure must end it and finish the attachment work
    // before the lock is released.
    if (Status s = loadKnown(); !s.ok()) {
        inbox_.endStoring(true);
        storing_ = false;
        attachments_.finish();
        return fail(s);
    }
    return {};
}

// Decides the fate of each attachment folder a previous run left under a record number: it is
// published only if the journal lists that record and the inbox holds it with the journal's
// fingerprint, otherwise it is discarded. Published files are flushed before the journal is
// removed.
Status MailImport::recover()
{
    RetrievalJournal::Contents left;
    const bool hadJournal = inbox_.readJournal(left);
    // A journal from a mail check (another mailbox name) that still has entries belongs to that
    // check, so the import refuses rather than settle it.
    if (hadJournal && left.mailbox != journalName() && !left.entries.isEmpty())
        return Status::failure(QStringLiteral("前回のメールの受信が途中で終わっています。"
                                              "先に「受信」でメールの受信を終えてから取り込んでください。"));
    const QList<int> folders = attachments_.leftovers();
    QStringList moved;
    for (int k : folders) {
        bool written = false;
        // The record must match a journal entry and the stored record must carry that entry's
        // fingerprint; a record number reused by different mail does not count.
        for (const RetrievalJournal::Entry &e : std::as_const(left.entries))
            written = written || (e.record == k && inbox_.holds(k, e.fingerprint));
        if (!written) {
            attachments_.discard(k);
            continue;
        }
        QStringList paths;
        if (Status s = attachments_.publish(k, {}, paths); !s.ok())
            return s;
        moved << paths;
    }
    // The inbox file and the attachment folder are flushed only when files were moved; with
    // nothing moved, only the journal is removed.
    if (!moved.isEmpty()) {
        BackgroundFlush::Batch flush;
        flush.files << inbox_.path() << moved;
        flush.folders << attachments_.attachmentFolder();
        if (Status s = BackgroundFlush::flush(flush); !s.ok())
            return s;
    }
    return hadJournal ? inbox_.removeJournal() : Status();
}

Status MailImport::settleCutShort()
{
    RetrievalJournal::Contents left;
    // Nothing happens and the result is success while mail work runs, when there is no journal, or
    // when the journal is not an import's.
    if (work_.busy() || !inbox_.readJournal(left) || left.mailbox != journalName())
        return {};
    return recover();
}

Status MailImport::loadKnown()
{
    known_.clear();
    const Originals &originals = inbox_.originals();
    // The keys come from each record's original file, not from the record, because only the
    // original has the headers and bytes that take() hashes.
    return inbox_.scan([&](int, QByteArrayView record) {
        const QString path = originals.find(record);
        if (path.isEmpty())
            return true;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return true;
        // Only the first 64 KiB is read while a Message-ID can be found there; the rest of the
        // file is read only when the bytes key is needed. A record without an original, or with
        // one that cannot be opened, adds no key and the scan goes on.
        const QByteArray head = f.read(kHeaderLook);
        if (QByteArray id = idKey(head); !id.isEmpty()) {
            known_.insert(id);
            return true;
        }
        known_.insert(bytesKey(head + f.readAll()));
        return true;
    });
}

bool MailImport::step(int count)
{
    // Returns false before begin(), after begin() failed (hold_ empty) and after stop(), so a
    // caller loop ends at once.
    if (!hold_ || stopped_)
        return false;
    for (int n = 0; n < count && next_ < total(); ++n) {
        if (!take(next_))
            return false;
        ++next_;
    }
    return next_ < total();
}

void MailImport::stop(const QString &error)
{
    stopped_ = true;
    result_.error = error;
}

bool MailImport::take(int i)
{
    QString error;
    const std::optional<QByteArray> bytes = source_.read(i, error);
    // Each damaged line is the source label, a full-width colon and the reason; the message counts
    // as handled and the import goes on.
    auto damaged = [&](const QString &why) { result_.damaged << source_.label(i) + QStringLiteral("：") + why; };
    if (!bytes) {
        damaged(error);
        return true;
    }
    if (bytes->trimmed().isEmpty()) {
        damaged(QStringLiteral("中身がありません。"));
        return true;
    }
    if (!startsWithHeader(*bytes)) {
        damaged(QStringLiteral("メールの形式ではありません（ヘッダーがありません）。"));
        return true;
    }
    const QByteArray id = idKey(*bytes);
    const QByteArray digest = bytesKey(*bytes);
    // The digest is checked even when the message has an ID, because stored mail without an ID is
    // known only by its bytes key. A second copy in the same source is caught here too, since both
    // keys are inserted after each store.
    if ((!id.isEmpty() && known_.contains(id)) || known_.contains(digest)) {
        ++result_.present;
        return true;
    }
    // The limit is checked before parsing, so a full store stops the import without writing the
    // original or extracting any attachments.
    const int k = inbox_.nextRecord();
    if (k > store::kMaxRecordNumber) {
        stop(fullText());
        return false;
    }

    Receipt receipt = MailLibrary::receiveBytes(*bytes, folder_.retrievalWorkFile(), attachments_.extractionFolder(),
                                                inbox_.originalWaiting());
    if (!receipt.ok()) {
        // A message whose attachments fail to extract is skipped as damaged; any other failure of
        // receiveBytes stops the whole import.
        if (receipt.failure == Receipt::Failure::Attachment) {
            damaged(receipt.error);
            return true;
        }
        stop(receipt.error);
        return false;
    }
    ReceivedMail &mail = receipt.mail;
    QStringList extracted;
    for (const QString &path : std::as_const(mail.files))
        extracted << QFileInfo(path).fileName();
    // The note is added when the text mentions an attachment even if nothing was extracted, so the
    // body can still say so.
    if (mail.mentionsAttachment || !mail.files.isEmpty())
        mail.body = withAttachmentNote(mail.body, attachments_.placedNames(extracted));
    // Removes the original this message wrote, so a store failure leaves no orphan file in the
    // originals folder.
    auto unplace = [&] {
        if (!mail.original.file.isEmpty())
            QFile::remove(mail.original.file);
    };
    // Attachments are held under record k before the record is stored; if storing fails, they are
    // discarded with that number.
    if (Status s = extracted.isEmpty() ? Status() : attachments_.hold(k); !s.ok()) {
        unplace();
        stop(s.message());
        return false;
    }
    Inbox::Placed placed;
    if (Status s = inbox_.store(k, mail, {journalName()}, placed); !s.ok()) {
        if (!extracted.isEmpty())
            attachments_.discard(k);
        unplace();
        stop(s.message());
        return false;
    }
    QStringList moved;
    // The record is stored but its files are not published, so it is not counted as added; its
    // noted originals are kept so that settle() still puts them in place.
    if (Status s = extracted.isEmpty() ? Status() : attachments_.publish(k, extracted, moved); !s.ok()) {
        // The record is there: the next import or check moves the files on.
        noted_ << placed.noted;
        stop(s.message());
        return false;
    }
    known_.insert(digest);
    if (!id.isEmpty())
        known_.insert(id);
    ++result_.added;
    moved_ << moved;
    if (!placed.path.isEmpty())
        placed_ << placed.path;
    noted_ << placed.noted;
    // Every 256 stored messages a flush starts in the background, so a kill loses at most the
    // unsettled batch, which the journal settles later.
    if (++unsettled_ >= kBatch) {
        if (Status s = settle(false); !s.ok()) {
            stop(s.message());
            return false;
        }
    }
    return true;
}

Status MailImport::settle(bool wait)
{
    // The batch before, first: one flush at a time.
    Status s = flusher_.running() ? flusher_.collect() : Status();
    // If collecting the previous flush failed, the pending lists are kept and no new flush starts.
    // Otherwise a flush also starts when only noted originals are pending.
    if (s.ok() && (unsettled_ > 0 || !noted_.isEmpty())) {
        BackgroundFlush::Batch job;
        job.many = placed_;
        if (!noted_.isEmpty()) {
            // noted_ is captured by value because it is cleared right after start() while the
            // flush thread still needs it.
            job.before = [inbox = &inbox_, noted = noted_](QStringList &made) {
                return inbox->putInPlace(noted, made);
            };
        }
        job.files << inbox_.path() << moved_;
        if (!moved_.isEmpty())
            job.folders << attachments_.attachmentFolder();
        // The originals folder is flushed every time because each stored message places its
        // original there.
        job.folders << inbox_.originalsFolder();
        flusher_.start(job);
        placed_.clear();
        moved_.clear();
        noted_.clear();
        unsettled_ = 0;
    }
    // With wait, the just-started flush is collected as well, so on return nothing is left in
    // flight.
    if (s.ok() && wait && flusher_.running())
        s = flusher_.collect();
    return s;
}

ImportResult MailImport::finish(bool cancelled)
{
    if (!hold_)
        return result_;
    // storing_ is false when begin() failed after the lock was taken, so there is no store to
    // settle or end.
    if (storing_) {
        const Status s = settle(true);
        // A flush error is reported only when nothing stopped the import earlier; the first error
        // is kept.
        if (!s.ok() && result_.error.isEmpty())
            result_.error = s.message();
        attachments_.finish();
        // Every record is on disk with its original and its files: the
        // journal has done its work.
        inbox_.endStoring(s.ok(), !s.ok());
        storing_ = false;
    }
    // Reported as cancelled only when messages remained and nothing failed; cancelling after the
    // last message or after an error is not a cancellation.
    result_.cancelled = cancelled && next_ < total() && result_.error.isEmpty();
    hold_.reset();
    return result_;
}

ImportResult MailImport::run(const ProgramFolder &folder, Inbox &inbox, WorkLock &work, const QString &path,
                             const std::function<bool(int done, int total)> &progress)
{
    MailImport import(folder, inbox, work);
    if (Status s = import.begin(path); !s.ok()) {
        ImportResult failed;
        failed.error = s.message();
        return failed;
    }
    bool cancelled = false;
    // One message per step, so progress and cancellation are checked after each message.
    while (import.step(1)) {
        if (progress && !progress(import.done(), import.total())) {
            cancelled = true;
            break;
        }
    }
    // A last call reports the final count, since the loop exits without calling progress once
    // step() returns false.
    if (progress && !cancelled)
        progress(import.done(), import.total());
    return import.finish(cancelled);
}

} // namespace norvik::mail
