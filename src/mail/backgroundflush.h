#pragma once

#include "core/status.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>

namespace norvik::mail {

// Makes a batch of stored messages durable off the user-interface thread,
// so that the check goes on fetching meanwhile: flushes the files (records,
// attachments, originals) and the folders (their names) to disk, and only
// then appends the batch's ids to the id file and flushes that. One batch
// at a time; collect() before the next start().
class BackgroundFlush {
public:
    struct Batch {
        // Flushed first, a file system at a time (syncfs): many small files
        // (the originals).
        QStringList many;
        // Run first, on the flush's thread: makes files that join `many`.
        std::function<Status(QStringList &many)> before;
        QStringList files;   // then each; one that is gone counts as done
        QStringList folders; // their entries flushed
        QString idFile;      // then `idLines` is appended to it and flushed
        QByteArray idLines;
    };

    BackgroundFlush() = default;
    ~BackgroundFlush();
    BackgroundFlush(const BackgroundFlush &) = delete;
    BackgroundFlush &operator=(const BackgroundFlush &) = delete;

    void start(const Batch &batch);
    // A batch was started and not collected yet.
    bool running() const { return future_.valid(); }
    // That batch is done (collect() returns at once).
    bool finished() const;
    // Waits for the batch; how it went.
    Status collect();

    // The work itself, on the calling thread.
    static Status flush(const Batch &batch);

private:
    std::future<Status> future_;
};

} // namespace norvik::mail
