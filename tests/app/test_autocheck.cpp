// The counting of automatic checking on a clock of the test's own.
#include "app/autocheck.h"
#include "support/fakes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace norvik;
using norvik::testing::ManualTimers;

namespace {

// The windows as automatic checking sees them. A check sets the status
// text as a real one does and may take time.
class FakeHost : public AutoCheckHost {
public:
    // Keeps a reference to the test's clock so that CheckMail can move it forward; the clock must
    // outlive the host.
    explicit FakeHost(ManualTimers &timers)
        : timers_(timers)
    {
    }

    QString intervalText() override { return interval; }
    QString statusText() const override { return status; }
    void setStatusText(const QString &text) override
    {
        status = text;
        // maxMinute keeps the largest leading number the status has shown. A status that is not a
        // number reads as 0 and leaves it unchanged, so a test can see how high the count got.
        maxMinute = std::max(maxMinute, numericValue(text));
    }
    QString secondsText() const override { return seconds; }
    void setSecondsText(const QString &text) override { seconds = text; }
    bool isChecking() const override { return checking; }
    // Records when the check started, then holds isChecking true while the clock advances by
    // checkDurationMs. Any timer that fires during the check therefore sees a check in progress.
    void CheckMail() override
    {
        checks.push_back(timers_.now);
        checking = true;
        setStatusText(QStringLiteral("メールのチェックをしています。"));
        timers_.advance(checkDurationMs);
        checking = false;
    }
    void setLamps(bool red) override { lamps.push_back(red); }

    // With "0" nothing is checked or ticked until a test sets an interval.
    QString interval = QStringLiteral("0");
    QString status;
    QString seconds;
    bool checking = false;
    // Zero makes a check end at the instant it starts.
    qint64 checkDurationMs = 0;
    std::vector<qint64> checks;
    std::vector<bool> lamps;
    double maxMinute = 0;

private:
    ManualTimers &timers_;
};

class AutoCheckTest : public ::testing::Test {
protected:
    // Runs after all three members are built. Their order matters: host and check both hold the
    // timers declared first.
    void SetUp() override { check.start(); }

    ManualTimers timers;
    FakeHost host{timers};
    AutoCheck check{host, timers};
};

constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;

} // namespace

TEST(NumericValue, ReadsTheLeadingNumber)
{
    const struct {
        const char16_t *text;
        double value;
    } cases[] = {{u"1.5", 1.5},
                 {u" 3 ", 3},
                 {u"5分", 5},
                 {u"-2", -2},
                 {u"", 0},
                 {u"abc", 0},
                 {u"メールのチェックをしています。", 0},
                 {u"12.", 12},
                 {u"+7x", 7}};
    for (const auto &c : cases)
        EXPECT_EQ(numericValue(QStringView(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
}

TEST(WaitWithEvents, ElapsedSurvivesTheClockWrap)
{
    // From 0xFFFFFF00 it is 0x100 up to the wrap and 0x100 more after it, 0x200 in all.
    EXPECT_EQ(elapsedMs(0xFFFFFF00u, 0x100u), 0x200u);
    EXPECT_EQ(elapsedMs(10u, 510u), 500u);
}

TEST(WaitWithEvents, LetsTimersRunAndWaitsLongEnough)
{
    QtTimerSource source;
    bool fired = false;
    QTimer::singleShot(5, [&] { fired = true; });
    QElapsedTimer t;
    t.start();
    // Events must be processed during the wait, or the 5 ms single shot could not set fired.
    source.waitWithEvents(60);
    EXPECT_GT(t.elapsed(), 60);
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_TRUE(fired);
}

TEST_F(AutoCheckTest, IntervalOneChecksEveryMinutePlusTheCheckDuration)
{
    host.interval = QStringLiteral("1");
    host.checkDurationMs = 5 * kSecond;
    // 100 ms short of the minute nothing has happened; 100 ms past it, exactly one check has.
    timers.advance(60 * kSecond - 100);
    EXPECT_TRUE(host.checks.empty());
    timers.advance(200);
    ASSERT_EQ(host.checks.size(), 1u);
    EXPECT_NEAR(double(host.checks[0]), double(kMinute), 20);
    // After the check the count starts again from zero.
    EXPECT_EQ(host.status, QStringLiteral("0"));
    // The next one a minute after the first check ended.
    timers.advance(2 * kMinute);
    ASSERT_GE(host.checks.size(), 2u);
    // The gap is a minute plus the 5 s the check took, so the count restarts when the check ends,
    // not when it starts.
    EXPECT_NEAR(double(host.checks[1] - host.checks[0]), double(kMinute + 5 * kSecond), 1000);
    EXPECT_TRUE(check.tickRunning());
}

TEST_F(AutoCheckTest, IntervalLoweredBelowTheCountWaitsForAReset)
{
    host.interval = QStringLiteral("10");
    host.status = QStringLiteral("5");
    // Lowering the interval to 3 while the count already stands at 5 must not fire a check. The
    // count keeps rising instead: 5 plus about ten minutes gives at least 14.
    timers.advance(100);
    host.interval = QStringLiteral("3");
    timers.advance(10 * kMinute);
    EXPECT_TRUE(host.checks.empty());
    EXPECT_GE(numericValue(host.status), 14);

    // A manual check (any text) starts the count again: three minutes on.
    host.setStatusText(QStringLiteral("メールのチェックをしています。"));
    // Timed from the moment the non-numeric status replaced the count.
    const qint64 reset = timers.now;
    timers.advance(3 * kMinute + kSecond);
    ASSERT_EQ(host.checks.size(), 1u);
    EXPECT_LE(host.checks[0] - reset, 3 * kMinute + 20);
    EXPECT_GT(host.checks[0] - reset, 2 * kMinute);
}

TEST_F(AutoCheckTest, FractionalIntervalNeverChecksButKeepsBlinking)
{
    host.interval = QStringLiteral("1.5");
    timers.advance(10 * kMinute);
    EXPECT_TRUE(host.checks.empty());
    // The tick sets the count back when it reaches 1.5 rounded, 2.
    EXPECT_EQ(host.maxMinute, 2);
    EXPECT_LE(numericValue(host.status), 2);
    // Ten minutes of blinking turn the red lamp on at least 500 times, though no check ever runs.
    EXPECT_GE(std::count(host.lamps.begin(), host.lamps.end(), true), 500);
    EXPECT_FALSE(host.lamps.back()); // each blink ends green
}

TEST_F(AutoCheckTest, HoverTextRestartsTheMinuteCount)
{
    host.interval = QStringLiteral("2");
    timers.advance(90 * kSecond);
    // At 90 s the count stands at 1; the hover text replaces it and restarts the minute from here.
    host.setStatusText(QStringLiteral("チェックを入れると、…"));
    // Without the hover the check would come at 120 s; now the count is 1
    // there, and reaches 2 a minute later.
    timers.advance(40 * kSecond);
    EXPECT_TRUE(host.checks.empty());
    EXPECT_EQ(host.status, QStringLiteral("1"));
    timers.advance(kMinute);
    ASSERT_EQ(host.checks.size(), 1u);
    EXPECT_NEAR(double(host.checks[0]), double(3 * kMinute), 20);
}

TEST_F(AutoCheckTest, IntervalZeroStopsTheTickAndTheBlink)
{
    host.interval = QStringLiteral("3");
    timers.advance(30 * kSecond + 500);
    EXPECT_TRUE(check.tickRunning());
    // 30.5 s into the minute the seconds display reads whole seconds, 30.
    EXPECT_EQ(host.seconds, QStringLiteral("30"));
    host.interval = QStringLiteral("0");
    timers.advance(20);
    EXPECT_FALSE(check.tickRunning());
    EXPECT_EQ(host.seconds, QStringLiteral("0"));
    // Taken after the tick has stopped, so any later lamp change would be a blink that should not
    // happen.
    const size_t lamps = host.lamps.size();
    timers.advance(5 * kSecond);
    EXPECT_EQ(host.lamps.size(), lamps);
}

TEST_F(AutoCheckTest, NothingHappensWhileACheckRuns)
{
    host.interval = QStringLiteral("1");
    host.status = QStringLiteral("1");
    // The count already equals the interval, yet while a check runs nothing fires, blinks or
    // changes the status. 20 ms after the flag clears, the check comes.
    host.checking = true;
    timers.advance(3 * kSecond);
    EXPECT_TRUE(host.checks.empty());
    EXPECT_TRUE(host.lamps.empty());
    EXPECT_EQ(host.status, QStringLiteral("1"));
    host.checking = false;
    timers.advance(20);
    EXPECT_EQ(host.checks.size(), 1u);
}
