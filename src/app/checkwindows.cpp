#include "app/checkwindows.h"

#include "app/mainstatus.h"
#include "core/options.h"
#include "mail/account.h"
#include "reader/tyakuform.h"
#include "settings/idpassform.h"
#include "ui/windowslot.h"

#include <utility>

namespace norvik {

MessageAnswer CheckWindows::ask(const MessageRequest &request)
{
    if (silent_)
        return MessageAnswer::Ok;
    return links_.boxes.ask(request);
}

void CheckWindows::setStatusText(const QString &text)
{
    links_.status.setStatus(text);
}

void CheckWindows::setNewMailCount(const QString &text)
{
    // The check is over: the window shows the last message staged.
    if (std::exchange(stagePending_, false)) {
        if (reader::TyakuForm *window = links_.receivedMail.existing())
            window->showStaged();
    }
    links_.status.setNewMail(text);
}

void CheckWindows::showProgress(int n, int c)
{
    if (n == c || progressPace_.due())
        links_.status.setNewMail(QStringLiteral("%1/%2").arg(n).arg(c));
}

void CheckWindows::setAccountBoxes(const QString &id, const QString &password)
{
    links_.accounts.setCurrent({id, password});
    if (IdPassForm *dialog = links_.accountDialog.existing())
        dialog->setBoxes(id, password);
}

void CheckWindows::showAccountDialog()
{
    // No password because the keyring failed: say why before asking for it.
    if (const QString problem = links_.accounts.takeKeyringProblem(); !problem.isEmpty())
        ask({problem + QStringLiteral("\nパスワードを入力してください。"), programTitle(), MessageIcon::Warning,
             MessageButtons::Ok});
    links_.accountDialog.show();
}

void CheckWindows::stageMessage(const mail::ReceivedMail &)
{
    // The retrieval holds the message; a loaded window shows it (the one
    // held when the pace allows, and the last one when the check ends).
    stagePending_ = true;
    if (!stagePace_.due())
        return;
    stagePending_ = false;
    if (reader::TyakuForm *window = links_.receivedMail.existing())
        window->showStaged();
}

bool CheckWindows::keepOnServer() const
{
    return links_.options.values().keepOnServer;
}

bool CheckWindows::autoShow() const
{
    return links_.options.values().autoShow;
}

mail::ServerBoxSettings CheckWindows::serverBox() const
{
    const Options &o = links_.options.values();
    constexpr qint64 kMegabyte = 1024 * 1024;
    return {o.keptDays(), qint64(o.largeMail) * kMegabyte, qint64(o.boxLimit) * kMegabyte};
}

void CheckWindows::showReceivedList()
{
    links_.showReceivedList();
}

} // namespace norvik
