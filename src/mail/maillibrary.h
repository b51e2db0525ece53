#pragma once

#include "core/status.h"
#include "mail/mimebuild.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace norvik::mail {

class Pop3Client;
class SmtpSession;
struct SmtpOptions;
class TrustStore;

// The texts a call hands back. Subject, date and sender are cp932 text for
// display; the header is the raw header block as received (ending in CR LF);
// the body is, for a message that may carry files (multipart, or a single
// part for which singlePartMayBeAttachment holds), the raw body as received
// without its last line end (so a caller can see "Content-Disposition:
// attachment" in it, and header + CR LF + body + CR LF is the message again),
// otherwise the decoded body text in cp932. After attachment extraction the
// body holds the decoded text of the message.
struct MailBuffers {
    QByteArray subject;
    QByteArray date;
    QByteArray from;
    QByteArray header;
    QByteArray body;
};

// A received message as the server sent it (dot-unstuffed, lines ending in
// CR LF as they came): the bytes of a small one, or the file that holds a
// large one (the receiver's to place or remove).
struct Original {
    QByteArray bytes;
    QString file;
    bool empty() const { return bytes.isEmpty() && file.isEmpty(); }
};

// One received message, from the mail layer to its record: what the
// received-mail window shows of it while a check runs and what its record
// holds (the texts; the body with the attachment note once it is stored),
// and its original.
struct ReceivedMail {
    QString subject; // display texts
    QString from;
    QString date;
    QByteArray header; // the header block as received, lines ending in CR LF
    QString body;      // the body text, lines ending in CR LF
    // The body mentions "attachment" (a multipart body does in its part
    // headers): the raw body as received, up to a NUL byte, for a message
    // that may carry files; the text otherwise.
    bool mentionsAttachment = false;
    QStringList files;    // the attachments saved, full paths
    bool partial = false; // a piece of a split message (saved as a file)
    // When the receiver asked for it (receiveMessage's `originalFile`).
    Original original;
};

// The outcome of receiving one message.
struct Receipt {
    enum class Failure {
        None,
        Fetch,      // the server or the connection failed
        Spool,      // the spool file could not be written or read
        Attachment, // an attachment could not be saved (none of its files is left)
    };
    Failure failure = Failure::None;
    QString error; // for the user, when it failed
    ReceivedMail mail;
    bool ok() const { return failure == Failure::None; }
};

struct MailLibraryOptions {
    int timeoutMs = 30000;                 // connecting and every server reply
    QList<QSslCertificate> caCertificates; // POP3: trusted besides the system's (tests)
    QString smtpCaFile;                    // SMTP: CA bundle instead of the system's (tests)
    std::function<void()> idle;            // called while waiting for a server (repaints)
    // The encryption rules and the user's decisions, for POP3 and SMTP alike;
    // may be null (see Pop3Options::trust).
    TrustStore *trust = nullptr;
};

// The program's mail layer: POP3 and APOP retrieval, attachment extraction
// and SMTP sending, behind one set of calls with fixed result conventions.
//
// Results: negative numbers are failures, and NMailGetMessage() then tells
// what went wrong in words for the user. Handles are positive; -1 means no
// connection. Passwords never appear in any text.
class MailLibrary {
public:
    enum Error : int {
        NoConnection = -1,   // no connection, or it was lost
        LoginRefused = -2,   // the server refused the account
        ServerError = -3,    // the server answered a command with an error
        TransferFailed = -4, // a message arrived incomplete
        AttachmentCannotOpen = -5,
        PartialMessage = -6,
    };

    explicit MailLibrary(MailLibraryOptions options = {});
    ~MailLibrary();
    MailLibrary(const MailLibrary &) = delete;
    MailLibrary &operator=(const MailLibrary &) = delete;

    int NMailInitializeWinSock();
    int NMailSetOption(int option, int value);
    // Drops every open connection (without committing deletions).
    int NMailEndWinSock();
    // Breaks every open connection off (without committing deletions) but
    // keeps the handles: a call waiting on a server returns with a failure.
    // A send under way is broken off too. Safe while a call waits (from the
    // idle hook).
    void NMailAbortAll();

    // A handle, or -1 when no connection could be made.
    int NMailPop3Connect(const QString &server);
    // Logs in and lists the mailbox: the number of messages waiting (0 when
    // none), negative on failure.
    int NMailPop3Authenticate(int h, const QString &id, const QString &password, bool apop);
    // The same with an OAuth2 bearer token (SASL XOAUTH2) instead of a
    // password. A refused token is LoginRefused with a text for which
    // isTokenRefusal holds.
    int NMailPop3AuthenticateWithToken(int h, const QString &user, const QString &token);
    // Subject, date, sender and header of message n.
    int NMailPop3GetMailStatus(int h, int n, MailBuffers &buffers);
    // The sender and subject of message n from its header alone (TOP n 0),
    // as the received-mail window shows them.
    int NMailPop3GetSender(int h, int n, QString &from, QString &subject);
    // The size the server gives for message n, -1 for an unknown number.
    qint64 NMailPop3GetMailSize(int h, int n);
    // The whole message n into the buffers (see MailBuffers).
    int NMailPop3GetMail(int h, int n, MailBuffers &buffers);
    // Asks the server for message n ahead of the GetMail call that will want
    // it (where the server allows), so that it arrives meanwhile.
    void NMailPop3Prefetch(int h, int n);
    // The unique id of message n; empty when the server keeps none.
    QString NMailPop3GetUidl(int h, int n) const;
    int NMailPop3DeleteMail(int h, int n);
    // Deletes several messages at once (one round trip where the server
    // allows); `deleted` gets the numbers deleted.
    int NMailPop3DeleteMails(int h, const QList<int> &numbers, QList<int> &deleted);
    // Deletes several messages without waiting for the server's answers
    // where it takes pipelined commands: the DELEs go out behind the
    // messages on their way (see Pop3Client::deleBehind); the numbers
    // deleted come from NMailPop3TakeDeleted.
    int NMailPop3DeleteMailsBehind(int h, const QList<int> &numbers);
    // The numbers deleted by NMailPop3DeleteMailsBehind whose answers have
    // been read; with `wait`, after reading those still on their way.
    int NMailPop3TakeDeleted(int h, QList<int> &deleted, bool wait);
    // Ends the session (QUIT commits the deletions) and frees the handle.
    int NMailPop3Close(int h);

    // Saves the attachments of `wholeMessage` into `folder` (see
    // extractAttachments) and puts the decoded text of a message whose body
    // was raw into buffers.body. 1 when something was extracted, -5 when a
    // file could not be written (then no file of the message is left), -6
    // for a part of a split message, 0 otherwise. `workFile` is not used: the
    // message is `wholeMessage`. (A mail check does not come here: it
    // receives through receiveMessage and its spool file.)
    int NMailAttachmentFileFirst(MailBuffers &buffers, const QString &folder, const QString &workFile,
                                 const QByteArray &wholeMessage);
    int NMailAttachmentFileClose();

    // Receives message n as one stream: its lines go into a buffer as they
    // arrive and, once a message outgrows it (256 KB), on into `spoolFile`
    // (written anew); the message is parsed once, from the buffer or the
    // file, the attachments are decoded straight into their files in
    // `folder`, and the spool file is removed again. Only a small message
    // and the text of a large one are held in memory. The messages `next`
    // (those to be received next, in turn) are asked for as soon as n is
    // in (see Pop3Client::prefetch), so that they arrive while n is parsed
    // and stored. With `originalFile`, the mail holds the message as the
    // server sent it (see ReceivedMail::original): a large one is the spool
    // file, renamed to `originalFile` rather than removed.
    Receipt receiveMessage(int h, int n, const QString &spoolFile, const QString &folder, const QList<int> &next = {},
                           const QString &originalFile = {});
    // A message kept in the file `message` (the pieces of a split message
    // put together, see MessagePieces) received as receiveMessage receives
    // one from the server: its lines through the same buffer or spool file,
    // the same parse and the same extraction into `folder` (and its original
    // kept in the same way: lines ending in CR LF).
    Receipt receiveFile(const QString &message, const QString &spoolFile, const QString &folder,
                        const QString &originalFile = {});

    // A message held in memory (read from another program's mailbox)
    // received as receiveFile receives one: the same lines, parse,
    // extraction into `folder` and original (lines ending in CR LF). A
    // large one goes through `spoolFile`.
    static Receipt receiveBytes(QByteArrayView message, const QString &spoolFile, const QString &folder,
                                const QString &originalFile = {});

    // The text of the last failure.
    QString NMailGetMessage() const { return lastError_; }

    // Sends one message. `to` may hold several addresses separated by
    // commas; `attachments` is full paths joined by commas. `user` and
    // `password` are used when the server asks for SMTP AUTH. 0 on success,
    // negative on failure. The idle hook runs while the server is waited
    // for; NMailAbortAll breaks the send off.
    int NMailSmtpSendMail(const QString &server, const QString &to, const QString &from, const QString &subject,
                          const QString &body, const QString &attachments, const QString &user = QString(),
                          const QString &password = QString());

    // The same send with the failure as a value (its text is kept for
    // NMailGetMessage as well).
    Status smtpSend(const QString &server, const OutgoingMail &mail, const QString &user = QString(),
                    const QString &password = QString());
    // Builds a message once for many copies (its `to` is not used); a
    // failure's text is kept for NMailGetMessage as for a send.
    Status smtpPrepare(const OutgoingMail &mail, PreparedMail &prepared);
    // One copy of a message built once, to the recipient text `to`; `next`
    // names the copy that follows (empty: none), whose envelope may go out
    // with this one's end (see sendMail).
    // With `bearer`, `password` is an OAuth2 bearer token (SASL XOAUTH2 or
    // OAUTHBEARER); a refused one fails with a text for which isTokenRefusal
    // holds.
    Status smtpSend(const QString &server, const PreparedMail &mail, QStringView to, QStringView next,
                    const QString &user = QString(), const QString &password = QString(), bool bearer = false);
    // Lets the connection kept from the last send go (QUIT), when the
    // sends of a while are over.
    void smtpFinish();

    // The files saved by the last NMailAttachmentFileFirst.
    const QStringList &lastSavedFiles() const { return lastSaved_; }

private:
    struct Session;
    Session *session(int h);
    const Session *session(int h) const;
    int fail(int code, const QString &message);
    // Logs in with `login`, then lists the mailbox (NMailPop3Authenticate).
    int pop3Login(int h, const std::function<Status(Pop3Client &)> &login);
    // Fetches message n once per session and keeps it for the next call.
    int fetch(Session &s, int n);
    // Runs one SMTP send with the options of this library and its kept
    // connection; a failure's text is kept for NMailGetMessage.
    Status smtpRun(const QString &user, const QString &password, bool bearer,
                   const std::function<Status(const SmtpOptions &, SmtpSession *)> &send);

    MailLibraryOptions options_;
    std::map<int, std::unique_ptr<Session>> sessions_;
    int nextHandle_ = 1;
    QString lastError_;
    QStringList lastSaved_;
    // The SMTP connection kept from one send to the next.
    std::unique_ptr<SmtpSession> smtp_;
    bool sending_ = false;
    bool sendAborted_ = false;
    // When the idle hook last ran during a send (it runs every few
    // milliseconds, not on every wake-up of the wait).
    std::chrono::steady_clock::time_point lastIdle_;
};

} // namespace norvik::mail
