#pragma once

#include "core/status.h"
#include "store/recordfile.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace norvik {

class WorkLock;
struct ServerSettings;

namespace mail {

class AccountStore;
class MailLibrary;
class OAuthSignIn;
class PreparedMail;

// What every copy of a message carries; the To text is given per copy.
struct Letter {
    QString subject;
    QString body;
    QString attachments; // full paths joined by commas (empty = none)
};

// The outcome for one recipient of a send.
struct Delivery {
    int number = 0;    // 1-based position among the recipients
    QString recipient; // the To text it went to
    Status status;
};

// The outcome of a whole send.
struct SendReport {
    // Nothing was sent: other mail work runs (busy) or the message could
    // not be built (an attachment cannot be read); the words for the user.
    Status notStarted;
    bool busy = false;
    int total = 0;          // recipients asked for
    int sent = 0;           // copies the server took
    QList<Delivery> failed; // the copies that did not go out, the one broken off included
    bool brokenOff = false; // abort(): the copy under way and the rest were not sent

    bool allSent() const { return notStarted.ok() && !brokenOff && sent == total; }
};

// Sending, without any window: one message to a To text, or one copy to each
// of a list of To texts, through the SMTP server of the server settings from
// the user's own address, with the account for SMTP AUTH. Holds the work
// lock while it sends (and refuses to start while it is held). A failed copy
// never stops the rest.
class Outbox {
public:
    struct Progress {
        // Before copy `number` of `total` goes to `recipient`.
        std::function<void(int number, int total, const QString &recipient)> sending;
        // After each copy, sent or not.
        std::function<void(const Delivery &)> done;
    };

    Outbox(MailLibrary &library, const ServerSettings &servers, AccountStore &accounts, WorkLock &work);

    // One message to `to` as typed (several addresses make one message).
    SendReport send(const QString &to, const Letter &letter, const Progress &progress = {});
    // One copy to each entry of `recipients`, in order.
    SendReport sendToEach(const QStringList &recipients, const Letter &letter, const Progress &progress = {});

    // Breaks the send under way off (from the idle hook or a window's close
    // steps); the copies not yet sent are not tried. True when a send was
    // under way.
    bool abort();
    bool isSending() const { return sending_; }

    // The sign-in in use, asked at the start of every send: with one, the
    // send logs in with its access token (SMTP XOAUTH2) rather than the
    // password; null (or no function): the password.
    void setSignIn(std::function<OAuthSignIn *()> inUse) { signInInUse_ = std::move(inUse); }

private:
    Status sendWithToken(const PreparedMail &prepared, const QString &to, const QString &next, const QString &user);

    MailLibrary &library_;
    const ServerSettings &servers_;
    AccountStore &accounts_;
    WorkLock &work_;
    std::function<OAuthSignIn *()> signInInUse_;
    OAuthSignIn *signIn_ = nullptr; // this send's
    Status signInFailure_;          // this send could get no token
    bool sending_ = false;
    bool brokenOff_ = false;
};

} // namespace mail
} // namespace norvik
