/*
 * Supplies Qt timers and a millisecond clock, and runs the three timer handlers of automatic
 * checking. The constructor makes the tick, poll and blink timers from the TimerSource, each
 * calling back into this object; start runs only poll and blink, and poll starts the tick once the
 * interval is positive. Each handler returns at once while the host reports a check, and they
 * share state only through the host's interval, status and seconds texts.
 */
#include "app/autocheck.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cmath>

namespace norvik {

namespace {

class QtCheckTimer : public CheckTimer {
public:
    explicit QtCheckTimer(std::function<void()> onTimeout)
    {
        QObject::connect(&timer_, &QTimer::timeout, std::move(onTimeout));
    }
    void start(int intervalMs) override { timer_.start(intervalMs); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

} // namespace

std::unique_ptr<CheckTimer> QtTimerSource::createTimer(std::function<void()> onTimeout)
{
    return std::make_unique<QtCheckTimer>(std::move(onTimeout));
}

quint32 QtTimerSource::clockMs()
{
    using namespace std::chrono;
    // Cutting the count to 32 bits makes it wrap; elapsedMs subtracts unsigned, so a wrap between
    // start and now still gives the right difference.
    return static_cast<quint32>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void QtTimerSource::waitWithEvents(int ms)
{
    const quint32 start = clockMs();
    for (;;) {
        const quint32 elapsed = elapsedMs(start, clockMs());
        if (elapsed > quint32(ms))
            return;
        // Sleep in the event loop rather than spin: other events run as
        // they come, and the wait costs no processor time.
        QEventLoop loop;
        // The wait is the remaining time plus one, so on the next pass elapsed is above ms; ms 500
        // and elapsed 200 give a 301 ms wait.
        QTimer::singleShot(int(quint32(ms) - elapsed) + 1, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        if (loop.exec() < 0)
            return; // the program is ending
    }
}

AutoCheck::AutoCheck(AutoCheckHost &host, TimerSource &timers)
    : host_(host)
    , timers_(timers)
    , tick_(timers.createTimer([this] { tick(); }))
    , poll_(timers.createTimer([this] { poll(); }))
    , blink_(timers.createTimer([this] { blink(); }))
{
}

void AutoCheck::start()
{
    poll_->start(kPollMs);
    blink_->start(kBlinkMs);
}

void AutoCheck::stop()
{
    tick_->stop();
    poll_->stop();
    blink_->stop();
}

void AutoCheck::poll()
{
    if (host_.isChecking())
        return;
    const double interval = numericValue(host_.intervalText());
    // A negative interval starts nothing and changes no count.
    if (interval == 0) {
        tick_->stop();
        host_.setSecondsText(QStringLiteral("0"));
    } else if (interval > 0) {
        if (!tick_->isActive())
            tick_->start(kTickMs);
        // The check starts only when the minute count equals the interval exactly, and the count
        // then starts over at 0.
        if (numericValue(host_.statusText()) == interval) {
            host_.CheckMail();
            host_.setStatusText(QStringLiteral("0"));
        }
    }
}

void AutoCheck::tick()
{
    if (host_.isChecking())
        return;
    // The interval rounded as the tick compares it: halves to even.
    const double interval = std::nearbyint(numericValue(host_.intervalText()));
    if (numericValue(host_.statusText()) == interval)
        host_.setStatusText(QStringLiteral("0"));
    const double seconds = numericValue(host_.secondsText());
    // At 59 the next tick rolls over: seconds go back to 0 and the minute count rises by one, so
    // minutes advance every 60 ticks.
    if (seconds >= 59) {
        host_.setSecondsText(QStringLiteral("0"));
        host_.setStatusText(QString::number(numericValue(host_.statusText()) + 1, 'g', 15));
    } else {
        // Fifteen significant digits keep whole counts as plain integers, so 7 becomes "7".
        host_.setSecondsText(QString::number(seconds + 1, 'g', 15));
    }
}

void AutoCheck::blink()
{
    if (host_.isChecking())
        return;
    if (numericValue(host_.intervalText()) > 0) {
        host_.setLamps(true);
        // The lamps stay red for kBlinkOnMs while other events run, then turn green; blink returns
        // only after that wait.
        timers_.waitWithEvents(kBlinkOnMs);
        host_.setLamps(false);
    }
}

} // namespace norvik
