/*
 * Connects automatic checking to the program: the interval comes from the current option values,
 * the minute count, seconds count and lamp go to MainStatus, a check counts as running while the
 * work lock is busy, and CheckMail calls the stored callback.
 */
#include "app/autocheckwindows.h"

#include "app/mainstatus.h"
#include "core/options.h"
#include "core/worklock.h"

namespace norvik {

AutoCheckWindows::AutoCheckWindows(const OptionStore &options, MainStatus &status, const WorkLock &work,
                                   std::function<void()> check)
    : options_(options)
    , status_(status)
    , work_(work)
    , check_(std::move(check))
{
}

QString AutoCheckWindows::intervalText()
{
    return options_.values().interval;
}

QString AutoCheckWindows::statusText() const
{
    return status_.status();
}

void AutoCheckWindows::setStatusText(const QString &text)
{
    status_.setStatus(text);
}

QString AutoCheckWindows::secondsText() const
{
    return status_.seconds();
}

void AutoCheckWindows::setSecondsText(const QString &text)
{
    status_.setSeconds(text);
}

bool AutoCheckWindows::isChecking() const
{
    return work_.busy();
}

void AutoCheckWindows::CheckMail()
{
    // An empty check_ would throw std::bad_function_call here.
    check_();
}

void AutoCheckWindows::setLamps(bool red)
{
    status_.setLamp(red);
}

} // namespace norvik
