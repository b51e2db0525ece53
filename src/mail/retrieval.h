#pragma once

#include "core/dialogs.h"
#include "core/programfolder.h"
#include "core/serversettings.h"
#include "core/status.h"
#include "mail/account.h"
#include "mail/inbox.h"
#include "mail/maillibrary.h"
#include "mail/oauthsignin.h"
#include "mail/serverbox.h"

#include <QString>

namespace norvik::mail {

class AttachmentWork;
class UidlStore;

// What a mail check does to the windows. The windows implement it; tests
// fake it.
class RetrievalWindows : public MessageBoxes {
public:
    // The main window's status value (its status box shows it).
    virtual void setStatusText(const QString &text) = 0;
    // The main window's new-mail count (its new-mail box shows it).
    virtual void setNewMailCount(const QString &text) = 0;
    // n of c messages are in (the main window shows it while a check runs).
    virtual void showProgress(int n, int c) = 0;
    // The account the check logs in with: it becomes the account in use (a
    // send logs in with it too), and an open account dialog shows it.
    virtual void setAccountBoxes(const QString &id, const QString &password) = 0;
    // Asks for the account (it is missing its ID or password).
    virtual void showAccountDialog() = 0;
    // The message being stored has changed (the received-mail window shows
    // it).
    virtual void stageMessage(const ReceivedMail &message) = 0;
    // The keep-on-server and auto-show options.
    virtual bool keepOnServer() const = 0;
    virtual bool autoShow() const = 0;
    // What the user set about the mailbox on the server (days kept, large
    // messages, its limit); the defaults change nothing.
    virtual ServerBoxSettings serverBox() const { return {}; }
    // Shows the received-mail window with every stored message.
    virtual void showReceivedList() = 0;
};

// The note added to the body of a message that came with attachments.
QString attachmentNote();

// Fetching new mail into the received-mail file.
//
// Each message is stored (and flushed to disk) before it is deleted on the
// server, and its unique id is remembered, so that a message is stored once
// even when it stays on the server or when the connection is lost before the
// deletions were committed. A failure to store the message or to save one of
// its attachments stops the check with a message; nothing that was not
// stored is deleted. A check shows at most one such failure, the first, in
// a box titled "エラー".
//
// The program may die at any moment of a check (killed, a crash): the next
// check then remembers the ids of the records that were written (the
// journal ties each record to its id) and finishes or clears the
// attachments of the message that was being stored, so that every message
// is stored once and its attachments land once.
class Retrieval {
public:
    Retrieval(const ProgramFolder &folder, MailLibrary &library, Inbox &inbox, RetrievalWindows &windows,
              AccountSource &accounts);

    // The server settings in force (POP3 server and APOP flag are used).
    void setServerSettings(const ServerSettings &settings) { servers_ = settings; }

    // With a sign-in, checks log in with its access token (POP3 XOAUTH2)
    // rather than the password, got in `mode` (an automatic check never
    // opens the browser); null: the password.
    void setSignIn(OAuthSignIn *signIn, OAuthSignIn::Mode mode)
    {
        signIn_ = signIn;
        signInMode_ = mode;
    }

    // Runs one check. Returns at once, doing nothing, while a check runs.
    void CheckMail();
    bool isChecking() const { return checking_; }

    // The message being stored (without its original); after a check, the
    // last one stored.
    const ReceivedMail &staged() const { return staged_; }

    // Number of messages stored by the last check.
    int lastStored() const { return lastStored_; }

    // The next check asks again about the large messages the user left on
    // the server (see ServerBox).
    void askAboutLargeMailAgain() { askLargeAgain_ = true; }
    // Whether a check asks about the large messages (not while nobody may
    // be at the screen: an automatic check leaves them for the next check
    // the user starts, which asks).
    void setAskingAboutLargeMail(bool ask) { askLarge_ = ask; }

private:
    class Run;
    // Stores `mail` as record k of the received mail, after its journal
    // lines: one for each of `uids`, the messages on the server it holds
    // (several for a split message put together), and after its original
    // (`placed` gets where it is).
    Status StoreReceivedMail(int k, const ReceivedMail &mail, const QStringList &uids, Inbox::Placed &placed);
    // Before connecting: the sign-in's token is at hand (a browser sign-in
    // may take minutes, no server waits that long). False, with a box, when
    // there is none.
    bool signInFirst();
    // Logs in with the sign-in's token, and once more with a new one when
    // the server refused it; the count or a failure (its text in `failure`).
    int logInWithToken(int h, const QString &user, QString &failure);
    // What a check that died left behind (see RetrievalJournal).
    Status recover(UidlStore &stored, const QString &mailbox, AttachmentWork &work);

    const ProgramFolder &folder_;
    MailLibrary &library_;
    Inbox &inbox_;
    RetrievalWindows &windows_;
    AccountSource &accounts_;
    OAuthSignIn *signIn_ = nullptr;
    OAuthSignIn::Mode signInMode_ = OAuthSignIn::Mode::MayUseBrowser;
    ServerSettings servers_;
    ReceivedMail staged_;
    bool checking_ = false;
    int lastStored_ = 0;
    bool askLargeAgain_ = false;
    bool askLarge_ = true;
    bool boxFullTold_ = false;
};

} // namespace norvik::mail
