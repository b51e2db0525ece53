#pragma once

#include "core/status.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace norvik::mail {

// Brings a MailIndex up to date with a record file on a thread of its own
// (a first build of an existing file takes a while): its own connection to
// the index, so the caller goes on querying the index as committed so far.
// Cancelling stops it after the batch under way; what was committed stays
// and the next update goes on from there.
class MailIndexBuild {
public:
    // Called on the build's thread: after each batch, and once at the end.
    using Progress = std::function<void(int done, int total)>;
    using Finished = std::function<void(const Status &result, bool cancelled)>;

    MailIndexBuild() = default;
    // Cancels a build under way and waits for it.
    ~MailIndexBuild();
    MailIndexBuild(const MailIndexBuild &) = delete;
    MailIndexBuild &operator=(const MailIndexBuild &) = delete;

    struct Files {
        QString index;
        QString records;     // the record file
        QString recordsTemp; // its temporary file (as the program names it)
        QString originals;   // the originals' folder; empty when none are kept
    };

    // Starts a build; a build already under way is cancelled and waited
    // for first.
    void start(Files files, Progress progress = {}, Finished finished = {});
    void cancel();
    void wait();
    bool running() const { return running_.load(); }

private:
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> running_{false};
};

} // namespace norvik::mail
