#pragma once

#include "mail/retrieval.h"

#include <QElapsedTimer>

#include <functional>

namespace norvik {

class IdPassForm;
class MainStatus;
class OptionStore;
namespace reader {
class TyakuForm;
}
namespace ui {
template <typename F> class WindowSlot;
}

// The windows as a mail check uses them: the main window's status strip,
// the account dialog, the received-mail window and the options.
class CheckWindows : public mail::RetrievalWindows {
public:
    struct Links {
        MessageBoxes &boxes;
        MainStatus &status;
        const OptionStore &options;
        mail::AccountStore &accounts;
        ui::WindowSlot<IdPassForm> &accountDialog;
        ui::WindowSlot<reader::TyakuForm> &receivedMail;
        std::function<void()> showReceivedList;
    };

    explicit CheckWindows(Links links)
        : links_(std::move(links))
    {
    }

    // The user has ended the program: the broken-off check asks nothing.
    void silence() { silent_ = true; }

    MessageAnswer ask(const MessageRequest &request) override;
    void setStatusText(const QString &text) override;
    void setNewMailCount(const QString &text) override;
    void showProgress(int n, int c) override;
    void setAccountBoxes(const QString &id, const QString &password) override;
    void showAccountDialog() override;
    void stageMessage(const mail::ReceivedMail &message) override;
    bool keepOnServer() const override;
    bool autoShow() const override;
    mail::ServerBoxSettings serverBox() const override;
    void showReceivedList() override;

private:
    // A check reports every message; the windows follow it at most about
    // 20 times a second (a repaint costs more than a small message).
    class Pace {
    public:
        bool due()
        {
            if (timer_.isValid() && timer_.elapsed() < 50)
                return false;
            timer_.start();
            return true;
        }

    private:
        QElapsedTimer timer_;
    };

    Links links_;
    bool silent_ = false;
    Pace progressPace_, stagePace_;
    bool stagePending_ = false; // a message staged that the window does not show yet
};

} // namespace norvik
