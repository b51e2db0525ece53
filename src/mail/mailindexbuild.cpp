/*
 * Runs MailIndex::update on a thread of its own: start() stops any earlier build, then the thread
 * opens its own index, record file and originals, updates under the shared cancel flag, closes the
 * index, clears running_ and only then calls finished.
 */
#include "mailindexbuild.h"

#include "mail/mailindex.h"
#include "mail/originals.h"
#include "store/recordfile.h"

#include <optional>

namespace norvik::mail {

MailIndexBuild::~MailIndexBuild()
{
    // The thread uses this object's flags, so it must be joined before they go.
    cancel();
    wait();
}

void MailIndexBuild::cancel()
{
    cancel_.store(true);
}

void MailIndexBuild::wait()
{
    if (thread_.joinable())
        thread_.join();
}

void MailIndexBuild::start(Files files, Progress progress, Finished finished)
{
    cancel();
    wait();
    // Cleared only after the old thread was joined, so that thread still sees its cancel.
    cancel_.store(false);
    running_.store(true);
    thread_ =
        std::thread([this, files = std::move(files), progress = std::move(progress), finished = std::move(finished)] {
            MailIndex index(files.index);
            const store::MailFile records(files.records, files.recordsTemp);
            std::optional<Originals> originals;
            if (!files.originals.isEmpty())
                originals.emplace(files.originals);
            const Status result = index.update(records, originals ? &*originals : nullptr, progress, &cancel_);
            index.close();
            const bool cancelled = cancel_.load();
            running_.store(false);
            if (finished)
                finished(result, cancelled);
        });
}

} // namespace norvik::mail
