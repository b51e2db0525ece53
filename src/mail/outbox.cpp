#include "outbox.h"

#include "core/serversettings.h"
#include "core/worklock.h"
#include "mail/account.h"
#include "mail/maillibrary.h"
#include "mail/oauthredirect.h"
#include "mail/oauthsignin.h"
#include "store/recordfile.h"

namespace norvik::mail {

Outbox::Outbox(MailLibrary &library, const ServerSettings &servers, AccountStore &accounts, WorkLock &work)
    : library_(library)
    , servers_(servers)
    , accounts_(accounts)
    , work_(work)
{
}

SendReport Outbox::send(const QString &to, const Letter &letter, const Progress &progress)
{
    return sendToEach(QStringList{to}, letter, progress);
}

SendReport Outbox::sendToEach(const QStringList &recipients, const Letter &letter, const Progress &progress)
{
    SendReport report;
    report.total = int(recipients.size());
    if (sending_ || work_.busy()) {
        report.busy = true;
        report.notStarted = Status::failure(workBusyText());
        return report;
    }
    const WorkLock::Hold hold(work_);
    sending_ = true;
    signInFailure_ = {};
    signIn_ = signInInUse_ ? signInInUse_() : nullptr;
    brokenOff_ = false;
    const Account account = accounts_.forSending();
    // A keyring that refused leaves no password: say why rather than log in
    // with an empty one.
    if (account.password.isEmpty() && !account.id.isEmpty() && !signIn_) {
        if (const QString problem = accounts_.takeKeyringProblem(); !problem.isEmpty()) {
            report.notStarted = Status::failure(problem + u'\n' + QStringLiteral("何も送っていません。"));
            sending_ = false;
            return report;
        }
    }
    // The sign-in is for an account: without its ID there is nobody to sign in.
    if (signIn_ && account.id.isEmpty()) {
        report.notStarted =
            Status::failure(QStringLiteral("Microsoft のサインインに使うアカウントの ID がありません。\n"
                                           "「ID,PASS」の画面で ID（メールアドレス）を入れてください。"
                                           "何も送っていません。"));
        sending_ = false;
        return report;
    }
    // Built once: each copy only gets its own To header and Message-ID.
    PreparedMail prepared;
    report.notStarted =
        library_.smtpPrepare({QString(), servers_.mail, letter.subject, letter.body, letter.attachments}, prepared);
    if (!report.notStarted.ok()) {
        sending_ = false;
        return report;
    }
    for (int i = 0; i < report.total && !brokenOff_; ++i) {
        if (progress.sending)
            progress.sending(i + 1, report.total, recipients[i]);
        if (brokenOff_)
            break;
        Delivery d{i + 1, recipients[i], {}};
        // The next copy's envelope goes out with this copy's end when the
        // server takes commands in batches.
        const QString next = i + 1 < report.total ? recipients[i + 1] : QString();
        d.status = signIn_
                       ? sendWithToken(prepared, recipients[i], next, account.id)
                       : library_.smtpSend(servers_.smtp, prepared, recipients[i], next, account.id, account.password);
        if (d.status.ok())
            ++report.sent;
        else
            report.failed.append(d);
        if (progress.done)
            progress.done(d);
    }
    library_.smtpFinish();
    report.brokenOff = brokenOff_;
    sending_ = false;
    brokenOff_ = false;
    return report;
}

Status Outbox::sendWithToken(const PreparedMail &prepared, const QString &to, const QString &next, const QString &user)
{
    for (int attempt = 0;; ++attempt) {
        // Renewed shortly before it expires: a long group send goes on.
        if (!signInFailure_.ok())
            return signInFailure_; // the rest are not tried: they would fail alike
        const OAuthSignIn::Token token = signIn_->token(user, OAuthSignIn::Mode::MayUseBrowser);
        if (!token.status.ok())
            return signInFailure_ = token.status;
        Status sent = library_.smtpSend(servers_.smtp, prepared, to, next, user, token.value, true);
        // Refused at the login, before anything of the copy went out: a new
        // token, once, without a word.
        if (sent.ok() || attempt > 0 || !isTokenRefusal(sent.message()))
            return sent;
        signIn_->refused(user, token.value);
    }
}

bool Outbox::abort()
{
    if (!sending_)
        return false;
    brokenOff_ = true;
    library_.NMailAbortAll();
    return true;
}

} // namespace norvik::mail
