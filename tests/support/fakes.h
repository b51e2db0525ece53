#pragma once

#include "app/autocheck.h"
#include "app/program.h"
#include "core/dialogs.h"
#include "support/driving.h"
#include "support/scripted.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

namespace norvik::testing {

// Timers on a clock of the test's own: advance() runs every timer that falls
// due, in time order; waitWithEvents() advances the clock from inside.
class ManualTimers : public TimerSource {
public:
    class Timer : public CheckTimer {
    public:
        Timer(ManualTimers &owner, std::function<void()> fn)
            : owner_(owner)
            , fn_(std::move(fn))
        {
        }
        ~Timer() override { std::erase(owner_.timers_, this); }
        void start(int ms) override
        {
            interval_ = ms;
            due_ = owner_.now + ms;
            active_ = true;
        }
        void stop() override { active_ = false; }
        bool isActive() const override { return active_; }

    private:
        friend class ManualTimers;
        ManualTimers &owner_;
        std::function<void()> fn_;
        qint64 interval_ = 0;
        qint64 due_ = 0;
        bool active_ = false;
    };

    std::unique_ptr<CheckTimer> createTimer(std::function<void()> fn) override
    {
        auto t = std::make_unique<Timer>(*this, std::move(fn));
        timers_.push_back(t.get());
        return t;
    }
    void waitWithEvents(int ms) override { advance(ms + 1); }

    void advance(qint64 ms)
    {
        const qint64 until = now + ms;
        for (;;) {
            Timer *next = nullptr;
            for (Timer *t : timers_) {
                if (t->active_ && t->due_ <= until && (!next || t->due_ < next->due_))
                    next = t;
            }
            if (!next)
                break;
            now = std::max(now, next->due_);
            next->due_ += next->interval_;
            next->fn_();
        }
        now = std::max(now, until);
    }

    qint64 now = 0;

private:
    std::vector<Timer *> timers_;
};

// A program folder in a scratch folder (the data folder with the lamp
// pictures), which is also the current directory of the program.
class ProgramFixtureBase {
public:
    ProgramFixtureBase()
    {
        const QString data = dir.path() + QStringLiteral("/★MailData");
        QDir().mkpath(data);
        for (const char *name : {"Red.gif", "Green.gif"})
            QFile::copy(QStringLiteral(NORVIK_TESTS_DIR "/../resources/program/★MailData/") + QLatin1String(name),
                        data + u'/' + QLatin1String(name));
    }

    QString path(const QString &relative) const { return dir.path() + u'/' + relative; }
    QString settingsPath() const { return path(QStringLiteral("★MailData/ini.ini")); }

    ProgramOptions options()
    {
        ProgramOptions o;
        o.programDir = dir.path();
        o.currentDir = dir.path();
        o.messageBoxes = &boxes;
        o.fileDialogs = &files;
        o.timers = &timers;
        o.keyring = nullptr;
        o.systemKeyring = false; // passwords for this run only
        o.mailTimeoutMs = 5000;
        o.systemDns = false; // no DNS outside the machine; a test gives its own resolver
        o.openUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        o.exit = [this](int code) { exitCodes << code; };
        return o;
    }

    TempDir dir;
    ScriptedBoxes boxes;
    ScriptedFiles files;
    ManualTimers timers;
    QList<QUrl> opened;
    QList<int> exitCodes;
};

// "KEY=value" lines of a settings file, in file order (CR LF removed).
inline QStringList settingLines(const QString &path)
{
    QStringList lines = QString::fromUtf8(readAll(path)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    lines.removeAll(QStringLiteral("[EXEINI]"));
    return lines;
}

// The controls Tab visits from `first`, in turn, by object name (the
// visible ones that take the focus from the keyboard), joined by spaces.
inline QString tabChain(QWidget *first, int count)
{
    QStringList names;
    QWidget *w = first;
    while (names.size() < count) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(first->window()) && w->isEnabled())
            names << w->objectName();
        w = w->nextInFocusChain();
        if (w == first)
            break;
    }
    return names.join(u' ');
}

} // namespace norvik::testing
