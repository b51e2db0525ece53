#pragma once

#include "core/dialogs.h"

namespace norvik {

// One piece of mail work at a time: a mail check or a send. While one runs
// the windows still repaint (the mail layer waits with events), so a click
// could start a second check, a send, or a change of a record file under
// the running check's feet. Whoever would start such work asks first and
// is refused while the lock is held.
class WorkLock {
public:
    class Hold {
    public:
        explicit Hold(WorkLock &lock)
            : lock_(&lock)
        {
            lock_->busy_ = true;
        }
        ~Hold()
        {
            if (lock_)
                lock_->busy_ = false;
        }
        Hold(Hold &&other) noexcept
            : lock_(other.lock_)
        {
            other.lock_ = nullptr;
        }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        Hold &operator=(Hold &&) = delete;

    private:
        WorkLock *lock_;
    };

    bool busy() const noexcept { return busy_; }

private:
    bool busy_ = false;
};

// The words for an action refused while mail work runs.
inline QString workBusyText()
{
    return QStringLiteral("メールの送受信中です。終わってからもう一度操作してください。");
}

// What a window says when it refuses an action while mail work runs. True
// when it refused.
inline bool refuseWhileBusy(const WorkLock &work, MessageBoxes &boxes)
{
    if (!work.busy())
        return false;
    boxes.ask({workBusyText(), programTitle(), MessageIcon::Information, MessageButtons::Ok});
    return true;
}

} // namespace norvik
