#pragma once

#include "mail/inbox.h"
#include "mail/mailindexbuild.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace norvik::mail {
class MailIndex;
}

namespace norvik::reader {

// The search over all received mail as the received-mail window uses it:
// the program's one mail::MailIndex of the data folder, opened when first
// needed, brought up to date on a thread of its own (mail::MailIndexBuild)
// while queries answer from what is indexed so far.
//
// The index is never needed for correctness: when it can not be opened,
// built or asked, search is off for the rest of the run (failure() says why
// in a short Japanese line) and the list and the mail work as before.
class ReceivedSearch : public QObject {
    Q_OBJECT
public:
    ReceivedSearch(mail::Inbox &inbox, mail::Inbox::Files files, QString indexPath, QObject *parent = nullptr);
    // Cancels a build under way and waits for it.
    ~ReceivedSearch() override;

    // Starts a build in the background when the index does not match the
    // record file (a first use, mail stored by a check, a delete the index
    // could not follow). Nothing when search is off or a build runs.
    void refresh();
    bool building() const { return build_.running(); }
    // The last progress of the build under way (records indexed, records to
    // index).
    int done() const { return done_; }
    int total() const { return total_; }

    // The record numbers (from 1) of the mails that hold every word of
    // `text`, in file order (oldest first); nullopt when search is off, or
    // while a build brings the index back to the file after a delete it
    // could not follow (its row numbers may name other records then).
    std::optional<std::vector<int>> query(const QString &text);

    // Around a delete or compaction of the record file: the build stops
    // first (it reads the file), the index is told which records went
    // (first..last; none for a compaction) when `changed`, and brought up to
    // date again if it could not follow.
    void beforeChange();
    void afterChange(int first, int last, bool changed);

    // Stops a build (the window or the program closes); what was committed
    // stays.
    void cancel();

    bool failed() const { return !failure_.isEmpty(); }
    const QString &failure() const { return failure_; }

Q_SIGNALS:
    // On the window's thread, during a build.
    void progress(int done, int total);
    // A build ended (completed, cancelled or failed).
    void buildEnded();

private:
    bool ensureOpen();
    void fail(const QString &what);

    mail::Inbox &inbox_;
    mail::Inbox::Files files_;
    QString indexPath_;
    std::unique_ptr<mail::MailIndex> index_;
    mail::MailIndexBuild build_;
    QString failure_;
    bool wasCurrent_ = false;
    bool stale_ = false; // rows may name other records until a build ends
    int done_ = 0;
    int total_ = 0;
};

} // namespace norvik::reader
