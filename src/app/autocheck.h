#pragma once

#include "core/cp932.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <memory>

namespace norvik {

// Milliseconds from `start` to `now` on a 32-bit clock that wraps.
constexpr quint32 elapsedMs(quint32 start, quint32 now) noexcept
{
    return now - start;
}

// A repeating timer.
class CheckTimer {
public:
    virtual ~CheckTimer() = default;
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Timers and waiting, so that tests can run automatic checking on a clock
// of their own.
class TimerSource {
public:
    virtual ~TimerSource() = default;
    virtual std::unique_ptr<CheckTimer> createTimer(std::function<void()> onTimeout) = 0;
    // Lets the program run (timers, painting, input) until more than `ms`
    // milliseconds have passed.
    virtual void waitWithEvents(int ms) = 0;
};

// Qt timers and the system's millisecond clock.
class QtTimerSource : public TimerSource {
public:
    std::unique_ptr<CheckTimer> createTimer(std::function<void()> onTimeout) override;
    void waitWithEvents(int ms) override;
    // Milliseconds since the system started, wrapping at 2^32.
    static quint32 clockMs();
};

// What automatic checking reads and changes in the program.
class AutoCheckHost {
public:
    virtual ~AutoCheckHost() = default;
    // The check interval option, as the user typed it (whole minutes; 0 =
    // off).
    virtual QString intervalText() = 0;
    // The main window's status value (its status box shows it): its numeric
    // value is the minute count.
    virtual QString statusText() const = 0;
    virtual void setStatusText(const QString &text) = 0;
    // The main window's seconds count.
    virtual QString secondsText() const = 0;
    virtual void setSecondsText(const QString &text) = 0;
    virtual bool isChecking() const = 0;
    // Runs one mail check to its end.
    virtual void CheckMail() = 0;
    // Both lamps of the main window: red (true) or green.
    virtual void setLamps(bool red) = 0;
};

// Automatic mail checking: a 20 ms poll compares the minute count with the
// interval and starts a check when they are equal; a one-second tick, running
// while the interval is above 0, advances the seconds count and, every 60
// ticks, the minute count; a one-second blink flashes the lamp red while the
// interval is above 0.
//
// While a check runs nothing here acts (the check may let timers run while
// it waits for the server).
class AutoCheck {
public:
    static constexpr int kPollMs = 20;
    static constexpr int kTickMs = 1000;
    static constexpr int kBlinkMs = 1000;
    static constexpr int kBlinkOnMs = 500;

    AutoCheck(AutoCheckHost &host, TimerSource &timers);

    // Starts the poll and the blink (the tick follows the interval).
    void start();
    // Stops all three timers.
    void stop();

    void poll();  // Timer2
    void tick();  // Timer1
    void blink(); // Timer3

    bool tickRunning() const { return tick_->isActive(); }

private:
    AutoCheckHost &host_;
    TimerSource &timers_;
    std::unique_ptr<CheckTimer> tick_;  // Timer1
    std::unique_ptr<CheckTimer> poll_;  // Timer2
    std::unique_ptr<CheckTimer> blink_; // Timer3
};

} // namespace norvik
