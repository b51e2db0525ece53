/*
 * Keeps a check's view of the server mailbox. load() reads the first-stored times and the large
 * messages the user left, for one mailbox. During the check, expired(), tooLarge() and setAside()
 * are asked per message, and ask() then puts the set-aside messages to the user and may delete
 * them on the server. settle() merges the ids still kept and rewrites the file only when something
 * changed. times_ and left_ go to the file, while pending_, fetchNow_ and largeSeen_ live only for
 * this check. Two static helpers spot quota refusals in server text.
 */
#include "serverbox.h"

#include "core/cp932.h"
#include "core/fileio.h"
#include "mail/maillibrary.h"
#include "mail/uidlstore.h"

#include <algorithm>

namespace norvik::mail {

namespace {

constexpr qint64 kDay = 24 * 60 * 60;

// load() compares these bytes whole, so a file written for another mailbox name does not match and
// counts as empty.
QByteArray header(const QString &mailbox)
{
    return "MAILBOX=" + cp932::encode(mailbox) + "\r\n";
}

// One decimal of MiB: 1572864 bytes gives "1.5".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

ServerBox::ServerBox(QString path, ServerBoxSettings settings, qint64 now)
    : path_(std::move(path))
    , settings_(settings)
    , now_(now)
{
}

Status ServerBox::load(const QString &mailbox)
{
    mailbox_ = mailbox;
    times_.clear();
    left_.clear();
    fileMatches_ = false;
    QByteArray contents;
    bool existed = false;
    if (Status s = fileio::readFile(path_, contents, fileio::Missing::IsEmpty, &existed); !s.ok())
        return s;
    // Nothing is loaded and fileMatches_ stays false, so settle() writes a fresh file as soon as
    // any id is kept.
    if (!existed || !contents.startsWith(header(mailbox)))
        return {};
    fileMatches_ = true;
    const QList<QByteArray> lines = contents.mid(header(mailbox).size()).split('\n');
    for (QByteArray line : lines) {
        // Splitting on LF leaves a CR on every whole line. The piece after the final CR LF is
        // empty, and a cut-off last line has no CR, so both are skipped.
        if (!line.endsWith('\r'))
            continue; // the last line, or one that is not whole
        line.chop(1);
        const QList<QByteArray> parts = line.split(' ');
        // The id is field 1 in both "T" and "L" lines; a line whose id fails isValidUid is dropped
        // whatever its kind.
        const QString uid = parts.size() >= 2 ? QString::fromLatin1(parts.at(1)) : QString();
        if (!UidlStore::isValidUid(uid))
            continue;
        bool ok = false;
        if (parts.size() == 3 && parts.at(0) == "T") {
            if (const qint64 t = parts.at(2).toLongLong(&ok); ok && t >= 0)
                times_.insert(uid, t);
        } else if (parts.size() == 2 && parts.at(0) == "L") {
            left_.insert(uid);
        }
    }
    return {};
}

bool ServerBox::expired(const QString &uid) const
{
    if (!settings_.keepDays)
        return false;
    const auto it = times_.constFind(uid);
    // Strictly more than the days set: with keepDays 3, an age of exactly 259200 seconds is not
    // yet expired. An id with no recorded time never expires.
    return it != times_.cend() && now_ - *it > qint64(*settings_.keepDays) * kDay;
}

bool ServerBox::tooLarge(int n, qint64 size) const
{
    // Numbers the user chose in ask() pass this test from then on, so they are fetched on the next
    // pass.
    return settings_.largeMail > 0 && size > settings_.largeMail && !fetchNow_.contains(n);
}

void ServerBox::setAside(int n, const QString &uid, qint64 size)
{
    if (!uid.isEmpty())
        largeSeen_.insert(uid);
    // A message without an id can't be remembered as left, so it is always asked about. With
    // askAgain, even messages left before are asked about again.
    if (settings_.askAgain || uid.isEmpty() || !left_.contains(uid))
        pending_.append({n, uid, size});
}

bool ServerBox::ask(MailLibrary &library, int h, MessageBoxes &boxes, QList<int> &fetch)
{
    fetch.clear();
    // pending_ is emptied before asking, so messages after an early false return are not asked
    // about in this call.
    const QList<Pending> pending = std::exchange(pending_, {});
    for (qsizetype i = 0; i < pending.size(); ++i) {
        const Pending &m = pending.at(i);
        QString from, subject;
        // A server error for one message still lets the question be asked, with placeholder sender
        // and subject. Any other negative result ends ask() with false.
        if (const int r = library.NMailPop3GetSender(h, m.n, from, subject); r < 0) {
            if (r != MailLibrary::ServerError)
                return false;
            from = subject = QStringLiteral("（読めませんでした）");
        }
        QString text =
            QStringLiteral("設定した大きさ（%1 MB）を超えるメールがサーバーにあります。受信していません。\n\n")
                .arg(settings_.largeMail / (1024 * 1024));
        if (pending.size() > 1)
            text = QStringLiteral("%1 通目 / %2 通\n").arg(i + 1).arg(pending.size()) + text;
        text += QStringLiteral("差出人: %1\n件名: %2\n大きさ: %3 MB\n\n"
                               "「今すぐ受信」: このメールを受信します。\n"
                               "「サーバーから削除」: 受信せずに、サーバーから削除します。\n"
                               "「残す」: サーバーに残し、次からは尋ねません"
                               "（設定の「大きいメールを確認」で、もう一度尋ねます）。")
                    .arg(from, subject, megabytes(m.size));
        const MessageAnswer answer =
            boxes.ask({text,
                       QStringLiteral("大きいメール"),
                       MessageIcon::Question,
                       MessageButtons::YesNoCancel,
                       {QStringLiteral("今すぐ受信"), QStringLiteral("サーバーから削除"), QStringLiteral("残す")},
                       MessageAnswer::Cancel});
        if (answer == MessageAnswer::Yes) {
            fetchNow_.insert(m.n);
            fetch << m.n;
            // Fetching now takes the id out of left_; the "|| changed_" keeps an earlier change
            // recorded.
            changed_ = left_.remove(m.uid) || changed_;
        } else if (answer == MessageAnswer::No) {
            if (const int r = library.NMailPop3DeleteMail(h, m.n); r >= 0) {
                changed_ = left_.remove(m.uid) || changed_;
                largeSeen_.remove(m.uid);
            } else if (r != MailLibrary::ServerError) {
                return false;
            }
        } else if (!m.uid.isEmpty() && !left_.contains(m.uid)) {
            left_.insert(m.uid);
            changed_ = true;
        }
    }
    return true;
}

void ServerBox::measure(MailLibrary &library, int h, int count)
{
    total_ = 0;
    for (int n = 1; n <= count; ++n)
        total_ += std::max<qint64>(0, library.NMailPop3GetMailSize(h, n));
}

void ServerBox::tellIfFull(MessageBoxes &boxes, bool &told) const
{
    // A total_ of -1 means measure() never ran; with no limit set or no measurement, nothing is
    // told.
    if (settings_.boxLimit <= 0 || total_ < 0)
        return;
    const qint64 total = total_;
    // Dropping back under the limit clears told, so the next time the box is over it, the user is
    // told again.
    if (total <= settings_.boxLimit) {
        told = false;
        return;
    }
    // exchange returns the old value, so only the first over-limit call while told was false shows
    // the message.
    if (std::exchange(told, true))
        return;
    tell(boxes,
         QStringLiteral("サーバーのメールボックスに %1 MB のメールがあり、設定した上限（%2 MB）を超えています。\n\n"
                        "いっぱいになると、新しいメールが届かなくなります。")
                 .arg(megabytes(total))
                 .arg(settings_.boxLimit / (1024 * 1024)) +
             QStringLiteral("サーバーに残したメールを削除するか、設定の「サーバーに残す日数」を決めて、"
                            "古いメールがサーバーから削除されるようにしてください。"),
         MessageIcon::Warning);
}

Status ServerBox::settle(const QSet<QString> &kept, bool complete)
{
    // A file that did not match this mailbox is rewritten as soon as any id is kept, even when
    // every time is already known.
    bool changed = std::exchange(changed_, false) || (!fileMatches_ && !kept.isEmpty());
    for (const QString &uid : kept) {
        // An id that already has a time keeps it, so the days count from the first check that
        // found the message kept.
        if (UidlStore::isValidUid(uid) && !times_.contains(uid)) {
            times_.insert(uid, now_);
            changed = true;
        }
    }
    if (complete) {
        // Times are dropped only after a complete check, since an incomplete one may not have seen
        // every kept id.
        for (auto it = times_.begin(); it != times_.end();) {
            if (kept.contains(it.key())) {
                ++it;
            } else {
                it = times_.erase(it);
                changed = true;
            }
        }
        const qsizetype before = left_.size();
        // left_ keeps only the large ids seen on the server in this check. An id deleted elsewhere
        // or no longer large is forgotten.
        left_.intersect(largeSeen_);
        changed = changed || left_.size() != before;
    }
    return changed ? write() : Status();
}

Status ServerBox::write()
{
    QByteArray contents = header(mailbox_);
    QStringList uids = times_.keys();
    // Sorted ids make the file's bytes depend only on the sets, not on hash order.
    uids.sort();
    for (const QString &uid : std::as_const(uids))
        contents += "T " + uid.toLatin1() + ' ' + QByteArray::number(times_.value(uid)) + "\r\n";
    uids = left_.values();
    uids.sort();
    for (const QString &uid : std::as_const(uids))
        contents += "L " + uid.toLatin1() + "\r\n";
    Status s = fileio::writeFileAtomically(path_, contents);
    // A failed write marks the file as not matching, so the next settle() tries to write it again.
    fileMatches_ = s.ok();
    return s;
}

bool ServerBox::refusedForQuota(QStringView text)
{
    // Any of these anywhere in the text, case-insensitively: "-ERR [SYS/TEMP] Mailbox full"
    // matches.
    for (const QStringView sign : {u"[SYS/TEMP]", u"quota", u"mailbox full", u"mailbox is full"}) {
        if (text.contains(sign, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString ServerBox::withQuotaAdvice(const QString &message)
{
    if (!refusedForQuota(message))
        return message;
    return message +
           QStringLiteral("\n\nサーバーのメールボックスがいっぱいで、サーバーがメールを受け付けていないようです。"
                          "サーバーに残したメールを削除するか、設定の「サーバーに残す日数」を決めて、"
                          "古いメールがサーバーから削除されるようにしてください。");
}

} // namespace norvik::mail
