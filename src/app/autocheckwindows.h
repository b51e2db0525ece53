#pragma once

#include "app/autocheck.h"

#include <functional>

namespace norvik {

class MainStatus;
class OptionStore;
class WorkLock;

// Automatic checking's view of the program: the interval option, the main
// status (minute and seconds counts, the lamp) and the mail check.
class AutoCheckWindows : public AutoCheckHost {
public:
    AutoCheckWindows(const OptionStore &options, MainStatus &status, const WorkLock &work, std::function<void()> check);

    QString intervalText() override;
    QString statusText() const override;
    void setStatusText(const QString &text) override;
    QString secondsText() const override;
    void setSecondsText(const QString &text) override;
    bool isChecking() const override;
    void CheckMail() override;
    void setLamps(bool red) override;

private:
    const OptionStore &options_;
    MainStatus &status_;
    const WorkLock &work_;
    std::function<void()> check_;
};

} // namespace norvik
