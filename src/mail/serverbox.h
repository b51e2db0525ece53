#pragma once

#include "core/dialogs.h"
#include "core/status.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace norvik::mail {

class MailLibrary;

// What the user set about the mailbox on the server. The defaults are the
// behaviour from before these settings: kept for ever (with the
// keep-on-server option), every message fetched, no warning.
struct ServerBoxSettings {
    // Days a stored message stays on the server while the keep-on-server
    // option is on: none = for ever, 0 = deleted at once.
    std::optional<int> keepDays;
    qint64 largeMail = 0;  // bytes: larger messages are not fetched without asking (0: no limit)
    qint64 boxLimit = 0;   // bytes: a mailbox holding more is told (0: never)
    bool askAgain = false; // ask again about the large messages left on the server before
};

// The mailbox on the server as a check looks after it: when each message
// kept there was first stored (so that it is deleted after the days set),
// the large messages that are not fetched without the user's word, and a
// mailbox that is full or nearly so.
//
// The file (beside the id file, see UidlStore) starts with the mailbox's
// line ("MAILBOX=user@server"; a file for another mailbox counts as empty),
// then one line per id: "T <id> <seconds since 1970>" for the time a
// message kept on the server was first stored, "L <id>" for a large message
// the user left there. It is rewritten whole (a crash leaves the old or the
// new file). An id the file gives no time (stored before this file existed,
// or by a check that died before writing it) gets the time of the check
// that first finds it kept, so nothing is deleted sooner than the days set.
class ServerBox {
public:
    ServerBox(QString path, ServerBoxSettings settings, qint64 now);

    // Reads what the file holds for `mailbox`. A missing file is empty.
    Status load(const QString &mailbox);

    const ServerBoxSettings &settings() const { return settings_; }
    // The keep-on-server option with the days set: false when stored
    // messages go at once.
    bool keeps(bool keepOnServer) const { return keepOnServer && settings_.keepDays.value_or(1) != 0; }
    // A stored message kept on the server: its days there are over.
    bool expired(const QString &uid) const;
    // Message n is too large to fetch without asking (the user has not
    // asked for it in this check).
    bool tooLarge(int n, qint64 size) const;
    // Sets message n aside: the user is asked about it at the end of the
    // check, unless they left it on the server before.
    void setAside(int n, const QString &uid, qint64 size);

    // Asks about each message set aside (sender and subject from its header
    // alone): fetch it now, delete it on the server, or leave it there (then
    // it is not asked about again until askAgain). Deletes those the user
    // chose to; gives the numbers to fetch now, for which tooLarge() is
    // false from then on. False when the connection was lost.
    bool ask(MailLibrary &library, int h, MessageBoxes &boxes, QList<int> &fetch);

    // Adds up the sizes of the messages waiting on the server, as listed.
    void measure(MailLibrary &library, int h, int count);
    // Tells the user when they were more than the limit set (after the
    // session, so that the box does not hold the connection open). `told`
    // keeps it to once while the mailbox stays over the limit.
    void tellIfFull(MessageBoxes &boxes, bool &told) const;

    // After the check: `kept` are the ids of stored messages that stay on
    // the server (those without a time get now). With `complete` (every
    // message on the server was looked at and the session ended cleanly),
    // ids no longer there are forgotten. The file is rewritten when this
    // changes it.
    Status settle(const QSet<QString> &kept, bool complete);

    // A server's reply that says the mailbox is over its quota, and the
    // text a failure is told with then (with what the user can do).
    static bool refusedForQuota(QStringView text);
    static QString withQuotaAdvice(const QString &message);

private:
    Status write();

    QString path_;
    ServerBoxSettings settings_;
    qint64 now_;
    QString mailbox_;
    QHash<QString, qint64> times_;
    QSet<QString> left_;      // large messages the user left on the server
    QSet<QString> largeSeen_; // large messages on the server in this check
    struct Pending {
        int n;
        QString uid;
        qint64 size;
    };
    QList<Pending> pending_; // set aside, to ask about
    QSet<int> fetchNow_;     // the user asked for them
    qint64 total_ = -1;      // bytes on the server as listed (-1: not measured)
    bool fileMatches_ = false;
    bool changed_ = false; // left_ changed since the file was read
};

} // namespace norvik::mail
