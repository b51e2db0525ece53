#include "maillibrary.h"

#include "core/cp932.h"
#include "mail/gmime.h"
#include "mail/mimeparse.h"
#include "mail/pop3client.h"
#include "mail/serveraddress.h"
#include "mail/smtpsender.h"

#include "core/fileio.h"
#include "core/lineends.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvik::mail {

struct MailLibrary::Session {
    explicit Session(const Pop3Options &o)
        : client(o)
    {
    }

    Pop3Client client;
    QString server;
    QList<qint64> sizes;
    QStringList uids;
    int cachedNumber = 0; // the message in `parsed`, 0 for none
    ReceivedMessage parsed;
    bool rawBody = false;         // `parsed` holds the body as received, not its text
    bool rawSpoolChecked = false; // a raw spool a killed check left is gone
};

namespace {

QByteArray displayText(const QString &text)
{
    return cp932::encode(text);
}

// Body text with CR LF line ends, as the program keeps text.
QByteArray bodyText(const QString &text)
{
    return cp932::encode(lineends::toCrLf(text));
}

} // namespace

MailLibrary::MailLibrary(MailLibraryOptions options)
    : options_(std::move(options))
{
}

MailLibrary::~MailLibrary() = default;

int MailLibrary::NMailInitializeWinSock()
{
    ensureGMime();
    return 0;
}

int MailLibrary::NMailSetOption(int, int)
{
    // Header texts are not cut here; the records cut them to their fields.
    return 0;
}

int MailLibrary::NMailEndWinSock()
{
    sessions_.clear();
    smtp_.reset();
    return 0;
}

void MailLibrary::NMailAbortAll()
{
    for (auto &entry : sessions_)
        entry.second->client.abort();
    if (sending_)
        sendAborted_ = true;
}

int MailLibrary::fail(int code, const QString &message)
{
    lastError_ = message;
    return code;
}

MailLibrary::Session *MailLibrary::session(int h)
{
    const auto it = sessions_.find(h);
    return it == sessions_.end() ? nullptr : it->second.get();
}

const MailLibrary::Session *MailLibrary::session(int h) const
{
    const auto it = sessions_.find(h);
    return it == sessions_.end() ? nullptr : it->second.get();
}

int MailLibrary::NMailPop3Connect(const QString &server)
{
    const auto address = parseServerAddress(server, Protocol::Pop3);
    if (!address) {
        fail(NoConnection, QStringLiteral("POP3サーバーの指定が正しくありません。\n%1").arg(server));
        return -1;
    }
    Pop3Options o;
    o.timeoutMs = options_.timeoutMs;
    o.caCertificates = options_.caCertificates;
    o.idle = options_.idle;
    o.trust = options_.trust;
    auto s = std::make_unique<Session>(o);
    s->server = server;
    if (Status st = s->client.connectToServer(*address); !st.ok()) {
        fail(NoConnection, st.message());
        return -1;
    }
    const int h = nextHandle_++;
    sessions_[h] = std::move(s);
    return h;
}

int MailLibrary::NMailPop3Authenticate(int h, const QString &id, const QString &password, bool apop)
{
    return pop3Login(h, [&](Pop3Client &client) { return client.login(id, password, apop); });
}

int MailLibrary::NMailPop3AuthenticateWithToken(int h, const QString &user, const QString &token)
{
    return pop3Login(h, [&](Pop3Client &client) { return client.loginWithToken(user, token); });
}

int MailLibrary::pop3Login(int h, const std::function<Status(Pop3Client &)> &login)
{
    Session *s = session(h);
    if (!s || !s->client.isConnected())
        return fail(NoConnection, QStringLiteral("POP3サーバーに接続していません。"));
    if (Status st = login(s->client); !st.ok())
        return fail(s->client.isConnected() ? LoginRefused : NoConnection, st.message());
    if (Status st = s->client.list(s->sizes); !st.ok())
        return fail(s->client.isConnected() ? ServerError : NoConnection, st.message());
    bool supported = false;
    if (Status st = s->client.uidl(s->uids, supported); !st.ok())
        return fail(s->client.isConnected() ? ServerError : NoConnection, st.message());
    if (!supported)
        s->uids.clear();
    return int(std::min<qsizetype>(s->sizes.size(), std::numeric_limits<int>::max()));
}

int MailLibrary::fetch(Session &s, int n)
{
    if (s.cachedNumber == n)
        return 0;
    if (n < 1 || n > s.sizes.size())
        return fail(ServerError, QStringLiteral("メール番号 %1 はサーバーにありません。").arg(n));
    s.cachedNumber = 0;
    s.parsed = {};
    QByteArray message;
    if (Status st = s.client.retrieve(n, s.sizes[n - 1], message); !st.ok())
        return fail(s.client.isConnected() ? ServerError : TransferFailed, st.message());
    // A body that may carry files (multipart, or a single part that is not
    // plain text or HTML, or is marked as an attachment) stays raw until the
    // attachments are extracted, so only its header is read here; other
    // bodies are decoded now.
    s.parsed = parseReceivedHeaders(message);
    s.rawBody = s.parsed.multipart || singlePartMayBeAttachment(s.parsed.header);
    if (!s.rawBody)
        s.parsed = parseReceivedMessage(message);
    if (!s.parsed.header.isEmpty() && !s.parsed.header.endsWith("\r\n"))
        s.parsed.header += "\r\n";
    s.cachedNumber = n;
    return 0;
}

namespace {

// Bytes that go into a buffer and, once it is full, on into a file (created
// then, written anew), so that only a small message is held whole.
class Sink {
public:
    explicit Sink(QString path)
        : path_(std::move(path))
    {
    }
    ~Sink()
    {
        if (created_)
            ::unlink(QFile::encodeName(path_).constData());
    }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    void reserve(qsizetype bytes) { pending_.reserve(bytes); }

    void put(QByteArrayView bytes)
    {
        pending_.append(bytes);
        if (pending_.size() >= kBuffer) {
            if (!created_)
                create();
            flush();
        }
    }

    // Starts as a copy of `other` so far (its file, or its buffer).
    void copyOf(Sink &other)
    {
        if (!other.created_) {
            pending_ = other.pending_;
            return;
        }
        other.flush();
        create();
        const fileio::Fd from(::open(QFile::encodeName(other.path_).constData(), O_RDONLY | O_CLOEXEC));
        if (!from.valid()) {
            if (err_ == 0)
                err_ = errno;
            return;
        }
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        for (qint64 at = 0;;) {
            const qint64 got = fileio::preadAll(from.get(), chunk.data(), chunk.size(), at);
            if (got < 0 && err_ == 0)
                err_ = errno;
            if (got <= 0)
                break;
            if (err_ == 0 && !fileio::writeAll(fd_.get(), chunk.constData(), got))
                err_ = errno;
            at += got;
        }
    }

    // Writes what is left to the file, when there is one; errno of the
    // first failure, 0 when none.
    int finish()
    {
        if (created_) {
            flush();
            if (fd_.valid() && !fd_.close() && err_ == 0)
                err_ = errno;
        }
        return err_;
    }

    bool inMemory() const { return !created_; }
    QByteArrayView bytes() const { return pending_; }
    // The bytes held (the whole message when it stayed in memory), handed
    // over without a copy; the sink holds nothing after.
    QByteArray takeBytes() { return std::exchange(pending_, {}); }
    const QString &path() const { return path_; }

    // The finished file is renamed to `target` (or copied there when that is
    // another file system) and is no longer this sink's to remove.
    bool moveTo(const QString &target)
    {
        const QByteArray from = QFile::encodeName(path_), to = QFile::encodeName(target);
        if (::rename(from.constData(), to.constData()) == 0) {
            created_ = false;
            return true;
        }
        if (errno != EXDEV)
            return false;
        QFile::remove(target);
        if (!QFile::copy(path_, target))
            return false;
        ::unlink(from.constData());
        created_ = false;
        return true;
    }

    static constexpr qsizetype kBuffer = 256 * 1024;

private:
    void create()
    {
        created_ = true;
        fd_ = fileio::Fd(::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd_.valid())
            err_ = errno;
    }

    void flush()
    {
        if (err_ == 0 && !pending_.isEmpty() && !fileio::writeAll(fd_.get(), pending_.constData(), pending_.size()))
            err_ = errno;
        pending_.clear();
    }

    QString path_;
    fileio::Fd fd_;
    bool created_ = false;
    int err_ = 0;
    QByteArray pending_;
};

// The message as it arrives, line by line, into a buffer of its own; a
// message larger than the buffer goes on into the spool file (created when
// the buffer first fills), so that only a small message is held whole. The
// lines end in CR LF; in a message that may carry files a lone CR ends a
// line too, as the attachment extraction reads it. The header block is kept
// (it is small and tells whether the message may carry files).
//
// The message as the server sent it (its original) is what the spool holds,
// unless a lone CR was made a line end: from then on a second sink
// ("<spool>.raw") keeps the lines as they came.
class Spool {
public:
    // `leftover`: a raw spool a killed check may have left behind is
    // removed (it would stay in the work folder); once a session is enough.
    Spool(const QString &path, qint64 expectedSize, bool leftover = true)
        : main_(path)
        , raw_(path + QStringLiteral(".raw"))
    {
        main_.reserve(qsizetype(std::clamp<qint64>(expectedSize + 64, 1024, Sink::kBuffer)));
        if (leftover)
            ::unlink(QFile::encodeName(raw_.path()).constData());
    }
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    void line(QByteArrayView line)
    {
        if (inHeader_) {
            if (!line.isEmpty()) {
                header_.append(line);
                header_.append("\r\n", 2);
                return;
            }
            inHeader_ = false;
            mayCarryFiles_ = findContentType(header_).startsWith("multipart/") || singlePartMayBeAttachment(header_);
            put(header_);
            put("\r\n");
            return;
        }
        if (mayCarryFiles_ && !sawNul_) {
            const qsizetype nul = line.indexOf('\0');
            if (!mentions_)
                mentions_ = (nul < 0 ? line : line.first(nul)).contains("attachment");
            sawNul_ = nul >= 0;
        }
        if (mayCarryFiles_ && line.contains('\r')) {
            if (!rawKept_) {
                rawKept_ = true;
                raw_.copyOf(main_);
            }
            raw_.put(line);
            raw_.put("\r\n");
            for (qsizetype cr = line.indexOf('\r'); cr >= 0; cr = line.indexOf('\r')) {
                main_.put(line.first(cr));
                main_.put("\r\n");
                line = line.sliced(cr + 1);
            }
            main_.put(line);
            main_.put("\r\n");
            return;
        }
        put(line);
        put("\r\n");
    }

    // Writes what is left to the spool file, when there is one; the error
    // text when anything failed.
    QString finish()
    {
        if (inHeader_) {
            // A message that is all header.
            put(header_);
            header_.clear();
        }
        int err = main_.finish();
        if (const int rawErr = raw_.finish(); err == 0)
            err = rawErr;
        return err == 0 ? QString()
                        : fileio::errorText(QStringLiteral("ファイルを書き込めません。"), main_.path(), err);
    }

    // The whole message is in memory (it never filled the buffer), not in
    // the spool file.
    bool inMemory() const { return main_.inMemory(); }
    QByteArrayView bytes() const { return main_.bytes(); }
    const QString &path() const { return main_.path(); }

    bool mentionsAttachment() const { return mentions_; }

    // The original (see the class): a small one into `bytes`, a large one
    // moved into the file `largeFile`, which `file` then names. False when
    // that file can not be made.
    bool keepOriginal(const QString &largeFile, QByteArray &bytes, QString &file)
    {
        Sink &original = rawKept_ ? raw_ : main_;
        if (original.inMemory()) {
            bytes = original.takeBytes();
            return true;
        }
        if (!original.moveTo(largeFile))
            return false;
        file = largeFile;
        return true;
    }

private:
    static QByteArray findContentType(const QByteArray &header)
    {
        // Enough to tell multipart from the rest; the parse reads it fully.
        const QByteArray lower = header.toLower();
        for (qsizetype at = lower.indexOf("content-type"); at >= 0; at = lower.indexOf("content-type", at + 1)) {
            if (at != 0 && lower[at - 1] != '\n')
                continue;
            qsizetype i = at + 12;
            while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t'))
                ++i;
            if (i >= lower.size() || lower[i] != ':')
                continue;
            return lower.mid(i + 1).trimmed();
        }
        return {};
    }

    void put(QByteArrayView bytes)
    {
        main_.put(bytes);
        if (rawKept_)
            raw_.put(bytes);
    }

    Sink main_;
    Sink raw_;
    bool rawKept_ = false;
    QByteArray header_;
    bool inHeader_ = true;
    bool mayCarryFiles_ = false;
    bool mentions_ = false;
    bool sawNul_ = false;
};

// Bytes cut into lines for a spool, as the POP3 client hands them over: the
// line end (LF, or CR LF) is not part of the line; a last line without one
// counts too.
class LineSplitter {
public:
    explicit LineSplitter(Spool &spool)
        : spool_(spool)
    {
    }
    void add(QByteArrayView bytes)
    {
        if (!pending_.isEmpty()) {
            const qsizetype nl = bytes.indexOf('\n');
            if (nl < 0) {
                pending_.append(bytes);
                return;
            }
            pending_.append(bytes.first(nl));
            line(pending_);
            pending_.clear();
            bytes = bytes.sliced(nl + 1);
        }
        qsizetype from = 0;
        for (qsizetype nl = bytes.indexOf('\n'); nl >= 0; nl = bytes.indexOf('\n', from)) {
            line(bytes.sliced(from, nl - from));
            from = nl + 1;
        }
        pending_.append(bytes.sliced(from));
    }
    void end()
    {
        if (!pending_.isEmpty())
            line(pending_);
        pending_.clear();
    }

private:
    void line(QByteArrayView l)
    {
        if (l.endsWith('\r'))
            l.chop(1);
        spool_.line(l);
    }
    Spool &spool_;
    QByteArray pending_;
};

// The message in the spool (finished, without error) parsed once, its
// attachments saved into `folder`, and its texts as the program keeps them.
Receipt readSpooled(Spool &spool, const QString &folder, const QString &originalFile)
{
    Receipt out;
    ReceivedFile file;
    if (spool.inMemory())
        readReceivedBytes(spool.bytes(), folder, file);
    else if (Status st = readReceivedFile(spool.path(), folder, file); !st.ok())
        return {Receipt::Failure::Spool, st.message(), {}};
    ReceivedMail &mail = out.mail;
    // The texts as the program keeps them (cp932).
    mail.subject = cp932::decode(displayText(file.message.subject));
    mail.from = cp932::decode(displayText(file.message.from));
    mail.date = cp932::decode(displayText(file.message.date));
    mail.header = file.message.header;
    QByteArray text = bodyText(file.extraction.text);
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
        text.truncate(nul);
    mail.body = cp932::decode(text);
    mail.mentionsAttachment = file.mayCarryFiles ? spool.mentionsAttachment() : text.contains("attachment");
    for (const SavedAttachment &a : std::as_const(file.extraction.saved))
        mail.files << a.path;
    mail.partial = file.extraction.code == Extraction::PartialMessage;
    if (file.extraction.code == Extraction::CannotWrite) {
        out.failure = Receipt::Failure::Attachment;
        out.error = file.extraction.error;
        return out;
    }
    if (!originalFile.isEmpty() && !spool.keepOriginal(originalFile, mail.original.bytes, mail.original.file)) {
        out.failure = Receipt::Failure::Spool;
        out.error = fileio::errorText(QStringLiteral("ファイルを書き込めません。"), originalFile, errno);
    }
    return out;
}

} // namespace

Receipt MailLibrary::receiveMessage(int h, int n, const QString &spoolFile, const QString &folder,
                                    const QList<int> &next, const QString &originalFile)
{
    auto failed = [&](Receipt::Failure failure, const QString &error) { return Receipt{failure, error, {}}; };
    Session *s = session(h);
    if (!s)
        return failed(Receipt::Failure::Fetch, QStringLiteral("POP3サーバーに接続していません。"));
    if (n < 1 || n > s->sizes.size())
        return failed(Receipt::Failure::Fetch, QStringLiteral("メール番号 %1 はサーバーにありません。").arg(n));
    s->cachedNumber = 0;
    s->parsed = {};

    Spool spool(spoolFile, s->sizes[n - 1], !std::exchange(s->rawSpoolChecked, true));
    const Status fetched = s->client.retrieve(n, s->sizes[n - 1], [&](QByteArrayView line) { spool.line(line); });
    const QString spoolError = spool.finish();
    if (!fetched.ok())
        return failed(Receipt::Failure::Fetch, fetched.message());
    QList<Pop3Client::Ahead> ahead;
    for (int m : next) {
        if (m >= 1 && m <= s->sizes.size())
            ahead.append({m, s->sizes[m - 1]});
    }
    s->client.prefetch(ahead);
    if (!spoolError.isEmpty())
        return failed(Receipt::Failure::Spool, spoolError);
    return readSpooled(spool, folder, originalFile);
}

Receipt MailLibrary::receiveFile(const QString &message, const QString &spoolFile, const QString &folder,
                                 const QString &originalFile)
{
    const fileio::Fd fd(::open(fileio::nativeName(message).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return {Receipt::Failure::Spool,
                fileio::errorText(QStringLiteral("受信したメールを読めません。"), message, errno),
                {}};
    // Line by line, as the POP3 client hands a message over: the line end
    // (LF, or CR LF) is not part of the line.
    Spool spool(spoolFile, st.st_size);
    LineSplitter lines(spool);
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), size_t(chunk.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {Receipt::Failure::Spool,
                    fileio::errorText(QStringLiteral("受信したメールを読めません。"), message, errno),
                    {}};
        if (got == 0)
            break;
        lines.add(QByteArrayView(chunk.constData(), qsizetype(got)));
    }
    lines.end();
    if (const QString spoolError = spool.finish(); !spoolError.isEmpty())
        return {Receipt::Failure::Spool, spoolError, {}};
    return readSpooled(spool, folder, originalFile);
}

Receipt MailLibrary::receiveBytes(QByteArrayView message, const QString &spoolFile, const QString &folder,
                                  const QString &originalFile)
{
    Spool spool(spoolFile, message.size(), false);
    LineSplitter lines(spool);
    lines.add(message);
    lines.end();
    if (const QString spoolError = spool.finish(); !spoolError.isEmpty())
        return {Receipt::Failure::Spool, spoolError, {}};
    return readSpooled(spool, folder, originalFile);
}

int MailLibrary::NMailPop3GetMailStatus(int h, int n, MailBuffers &b)
{
    Session *s = session(h);
    if (!s)
        return fail(NoConnection, QStringLiteral("POP3サーバーに接続していません。"));
    if (const int r = fetch(*s, n); r < 0)
        return r;
    b.subject = displayText(s->parsed.subject);
    b.date = displayText(s->parsed.date);
    b.from = displayText(s->parsed.from);
    b.header = s->parsed.header;
    return 0;
}

int MailLibrary::NMailPop3GetSender(int h, int n, QString &from, QString &subject)
{
    Session *s = session(h);
    if (!s)
        return fail(NoConnection, QStringLiteral("POP3サーバーに接続していません。"));
    if (n < 1 || n > s->sizes.size())
        return fail(ServerError, QStringLiteral("メール番号 %1 はサーバーにありません。").arg(n));
    QByteArray header;
    if (Status st = s->client.top(n, 0, header); !st.ok())
        return fail(s->client.isConnected() ? ServerError : TransferFailed, st.message());
    const ReceivedMessage parsed = parseReceivedHeaders(header);
    from = cp932::decode(displayText(parsed.from));
    subject = cp932::decode(displayText(parsed.subject));
    return 0;
}

qint64 MailLibrary::NMailPop3GetMailSize(int h, int n)
{
    const Session *s = session(h);
    if (!s || n < 1 || n > s->sizes.size())
        return -1;
    return s->sizes[n - 1];
}

int MailLibrary::NMailPop3GetMail(int h, int n, MailBuffers &b)
{
    if (const int r = NMailPop3GetMailStatus(h, n, b); r < 0)
        return r;
    Session *s = session(h);
    if (s->rawBody) {
        // The caller writes the body followed by a line end: the raw body
        // goes without its own last one, so that the message it puts
        // together is the message as received, to the byte.
        b.body = std::move(s->parsed.body);
        if (b.body.endsWith("\r\n"))
            b.body.chop(2);
        else if (b.body.endsWith('\n'))
            b.body.chop(1);
    } else {
        b.body = bodyText(s->parsed.text);
    }
    // The caller has all of the message now; a large one is not kept twice.
    s->cachedNumber = 0;
    s->parsed = {};
    return 0;
}

void MailLibrary::NMailPop3Prefetch(int h, int n)
{
    Session *s = session(h);
    if (s && n >= 1 && n <= s->sizes.size() && s->cachedNumber != n)
        s->client.prefetch(n, s->sizes[n - 1]);
}

QString MailLibrary::NMailPop3GetUidl(int h, int n) const
{
    const Session *s = session(h);
    if (!s || n < 1 || n > s->uids.size())
        return QString();
    return s->uids[n - 1];
}

int MailLibrary::NMailPop3DeleteMail(int h, int n)
{
    Session *s = session(h);
    if (!s)
        return fail(NoConnection, QStringLiteral("POP3サーバーに接続していません。"));
    if (Status st = s->client.dele(n); !st.ok())
        return fail(s->client.isConnected() ? ServerError : NoConnection, st.message());
    return 0;
}

int MailLibrary::NMailPop3DeleteMails(int h, const QList<int> &numbers, QList<int> &deleted)
{
    deleted.clear();
    Session *s = session(h);
    if (!s)
        return fail(NoConnection, QStringLiteral("POP3サーバーに接続していません。"));
    if (Status st = s->client.dele(numbers, deleted); !st.ok())
        return fail(NoConnection, st.message());
    return 0;
}

int MailLibrary::NMailPop3DeleteMailsBehind(int h, const QList<int> &numbers)
{
    Session *s = session(h);
    if (!s)
        return fail(NoConnection, QStringLiteral("POP3サーバーに接続していません。"));
    if (Status st = s->client.deleBehind(numbers); !st.ok())
        return fail(s->client.isConnected() ? ServerError : NoConnection, st.message());
    return 0;
}

int MailLibrary::NMailPop3TakeDeleted(int h, QList<int> &deleted, bool wait)
{
    deleted.clear();
    Session *s = session(h);
    if (!s)
        return fail(NoConnection, QStringLiteral("POP3サーバーに接続していません。"));
    if (Status st = s->client.takeDeleted(deleted, wait); !st.ok())
        return fail(NoConnection, st.message());
    return 0;
}

int MailLibrary::NMailPop3Close(int h)
{
    const auto it = sessions_.find(h);
    if (it == sessions_.end())
        return fail(NoConnection, QStringLiteral("POP3サーバーに接続していません。"));
    std::unique_ptr<Session> s = std::move(it->second);
    sessions_.erase(it);
    if (!s->client.isConnected())
        return fail(NoConnection, QStringLiteral("POP3サーバーとの接続が切れています。削除は行われていません。"));
    if (Status st = s->client.quit(); !st.ok())
        return fail(ServerError, st.message());
    return 0;
}

int MailLibrary::NMailAttachmentFileFirst(MailBuffers &b, const QString &folder, const QString &,
                                          const QByteArray &wholeMessage)
{
    lastSaved_.clear();
    QByteArrayView raw(wholeMessage);
    while (raw.endsWith('\0'))
        raw.chop(1);
    // A plain text or HTML message has nothing to extract and its body is
    // text already. Any other body (raw until now, see NMailPop3GetMail) is
    // replaced by its decoded text.
    const ReceivedMessage head = parseReceivedHeaders(raw);
    if (!head.multipart && !singlePartMayBeAttachment(head.header))
        return Extraction::Nothing;
    const Extraction x = extractAttachments(raw, folder);
    for (const SavedAttachment &a : x.saved)
        lastSaved_ << a.path;
    b.body = bodyText(x.text);
    if (x.code == Extraction::CannotWrite || x.code == Extraction::PartialMessage)
        lastError_ = x.error;
    return x.code;
}

int MailLibrary::NMailAttachmentFileClose()
{
    return 0;
}

int MailLibrary::NMailSmtpSendMail(const QString &server, const QString &to, const QString &from,
                                   const QString &subject, const QString &body, const QString &attachments,
                                   const QString &user, const QString &password)
{
    return smtpSend(server, {to, from, subject, body, attachments}, user, password).ok() ? 0 : -1;
}

Status MailLibrary::smtpSend(const QString &server, const OutgoingMail &mail, const QString &user,
                             const QString &password)
{
    return smtpRun(user, password, false,
                   [&](const SmtpOptions &o, SmtpSession *session) { return sendMail(server, mail, o, session); });
}

Status MailLibrary::smtpPrepare(const OutgoingMail &mail, PreparedMail &prepared)
{
    if (Status built = prepared.prepare(mail); !built.ok()) {
        fail(-1, QStringLiteral("メールを送信できませんでした。\n") + built.message());
        return Status::failure(lastError_);
    }
    return {};
}

Status MailLibrary::smtpSend(const QString &server, const PreparedMail &mail, QStringView to, QStringView next,
                             const QString &user, const QString &password, bool bearer)
{
    return smtpRun(user, password, bearer, [&](const SmtpOptions &o, SmtpSession *session) {
        return sendMail(server, mail, to, o, session, next);
    });
}

void MailLibrary::smtpFinish()
{
    smtp_.reset();
}

Status MailLibrary::smtpRun(const QString &user, const QString &password, bool bearer,
                            const std::function<Status(const SmtpOptions &, SmtpSession *)> &send)
{
    SmtpOptions o;
    o.timeoutMs = options_.timeoutMs;
    o.user = user;
    (bearer ? o.bearerToken : o.password) = password;
    o.caFile = options_.smtpCaFile;
    if (options_.idle) {
        // The windows repaint about 60 times a second; doing it on every
        // reply of the server would cost more than the send itself.
        o.idle = [this] {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastIdle_ < std::chrono::milliseconds(16))
                return;
            lastIdle_ = now;
            options_.idle();
        };
    }
    o.trust = options_.trust;
    o.aborted = [this] { return sendAborted_; };
    sending_ = true;
    sendAborted_ = false;
    if (!smtp_)
        smtp_ = std::make_unique<SmtpSession>();
    // A send that leaves its connection unfit for the next lets it go
    // itself; a refused recipient does not.
    const Status st = send(o, smtp_.get());
    sending_ = false;
    sendAborted_ = false;
    if (!st.ok())
        fail(-1, st.message());
    return st;
}

} // namespace norvik::mail
