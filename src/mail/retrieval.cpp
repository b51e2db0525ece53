#include "retrieval.h"

#include "core/cp932.h"
#include "core/fileio.h"
#include "mail/maillibrary.h"
#include "mail/serveraddress.h"
#include "mail/uidlstore.h"

#include <QFile>
#include <QSet>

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
    auto error = [this](const QString &message) {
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
    UidlStore stored(folder_.storedUidsFile());
    if (Status s = stored.load(account.id + u'@' + (address ? address->host : servers_.pop3)); !s.ok()) {
        error(s.message());
        library_.NMailPop3Close(h);
        windows_.setNewMailCount(QStringLiteral("0"));
        return;
    }

    const bool keep = windows_.keepOnServer();
    const QString workFile = folder_.retrievalWorkFile();
    const QString attachmentFolder = folder_.attachmentFolder() + u'/';
    QSet<QString> remaining; // ids that stay on the server after this check
    bool complete = true;    // every message was looked at

    // Stored messages wait here until their records are flushed to disk and
    // their ids remembered; only then are they deleted on the server. One
    // flush serves a batch of messages.
    struct Stored {
        int n;
        QString uid;
    };
    QList<Stored> unsettled;
    auto settle = [&]() {
        if (unsettled.isEmpty())
            return true;
        QStringList uids;
        for (const Stored &m : std::as_const(unsettled))
            uids << m.uid;
        Status s = received_.flush();
        if (s.ok())
            s = stored.add(uids);
        if (!s.ok()) {
            // Nothing of the batch is deleted: at worst it is stored again.
            error(s.message() + QStringLiteral("\n\nこのメールはサーバーに残してあります。"));
            for (const Stored &m : std::as_const(unsettled))
                remaining.insert(m.uid);
            unsettled.clear();
            return false;
        }
        QList<int> numbers, deleted;
        if (!keep) {
            for (const Stored &m : std::as_const(unsettled))
                numbers << m.n;
            library_.NMailPop3DeleteMails(h, numbers, deleted);
        }
        for (const Stored &m : std::as_const(unsettled)) {
            if (!deleted.contains(m.n))
                remaining.insert(m.uid);
        }
        unsettled.clear();
        return true;
    };
    constexpr qsizetype kBatch = 32;

    MailBuffers b;
    for (int n = 1; n <= c; ++n) {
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

        const int r = library_.NMailAttachmentFileFirst(b, attachmentFolder, workFile, whole);
        library_.NMailAttachmentFileClose();
        QFile::remove(workFile);
        if (r == MailLibrary::AttachmentCannotOpen) {
            // Storing the message without its files and deleting it would
            // lose them: the check stops and the message waits on the server.
            windows_.ask({QStringLiteral("添付ファイルをオープンできません\n\n") + library_.NMailGetMessage() +
                              QStringLiteral("\n\nこのメールはサーバーに残してあります。"),
                          programTitle(), MessageIcon::Warning, MessageButtons::Ok});
            complete = false;
            break;
        }
        if (r == MailLibrary::PartialMessage)
            windows_.ask({QStringLiteral("分割されたメールが全て揃っていません"), programTitle(), MessageIcon::Warning,
                          MessageButtons::Ok});

        staged_ = {text(b.subject), text(b.from), text(b.date), text(b.body)};
        if (hasAttachment || !library_.lastSavedFiles().isEmpty())
            staged_.body += QStringLiteral("\r\n") + attachmentNote();
        windows_.stageMessage(staged_);

        const int k = int(received_.completeRecords() + 1);
        if (Status s = StoreReceivedMail(k); !s.ok()) {
            error(s.message() + QStringLiteral("\n\nこのメールはサーバーに残してあります。"));
            complete = false;
            break;
        }
        ++lastStored_;
        unsettled.append({n, uid});
        windows_.showProgress(n, c);
        if (unsettled.size() >= kBatch && !settle()) {
            complete = false;
            break;
        }
    }
    if (!settle())
        complete = false;

    const bool closed = library_.NMailPop3Close(h) == 0;
    if (closed && complete) {
        // Forget the ids of messages that are gone from the server. A QUIT
        // that failed may have left deletions uncommitted: keep them all.
        remaining.remove(QString());
        (void)stored.prune(remaining);
    }
    windows_.setNewMailCount(QString::number(lastStored_));
    if (lastStored_ > 0 && windows_.autoShow())
        windows_.showReceivedList();
}

Status Retrieval::StoreReceivedMail(int k)
{
    const StagedMessage &m = staged_;
    store::MailRecord &r = received_.buffer();
    r.setSubject(trimSpaces(m.subject));
    r.setFrom(trimSpaces(m.from));
    r.setDate(trimSpaces(m.date));
    r.setBody(trimSpaces(m.body));
    r.setLineEnd();
    r.setLiveFlag(1);
    // Flushed to disk by the check before the message is deleted.
    return received_.write(k, store::Sync::Later);
}

} // namespace norvik::mail
