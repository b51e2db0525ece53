#pragma once

#include "core/status.h"

#include <QSet>
#include <QString>

namespace norvik::mail {

// The unique ids (UIDL) of the messages already stored from one mailbox, so
// that a message left on the server, or one whose deletion was never
// committed because the connection was lost, is not stored twice.
//
// The file starts with a line naming the mailbox ("MAILBOX=user@server");
// a file for another mailbox counts as empty. Each stored id is appended as
// its own line and flushed to disk at once; prune() rewrites the file
// atomically with the ids still on the server. A last line cut short by a
// crash is not an id, and the next id goes on a line of its own.
class UidlStore {
public:
    explicit UidlStore(QString path)
        : path_(std::move(path))
    {
    }

    // Reads the ids stored for `mailbox`. A missing file is an empty set.
    Status load(const QString &mailbox);
    bool contains(const QString &uid) const { return uids_.contains(uid); }
    qsizetype size() const { return uids_.size(); }

    // Records stored messages; on disk before it returns.
    Status add(const QStringList &uids);

    // add() in two halves, for a caller that flushes off the user-interface
    // thread: linesFor() gives the bytes that appendLines() appends to the
    // file (from any thread), remember() then takes the ids in. claim()
    // first makes the file this mailbox's, so that appending is right.
    Status claim();
    QByteArray linesFor(const QStringList &uids);
    static Status appendLines(const QString &path, QByteArrayView lines);
    void remember(const QStringList &uids);

    // An id the file can hold: 1 to 70 printable ASCII characters (RFC
    // 1939); others are never remembered.
    static bool isValidUid(const QString &uid);

    // Keeps only the ids in `onServer` (forgets messages gone from the server).
    Status prune(const QSet<QString> &onServer);

private:
    Status rewrite();

    QString path_;
    QString mailbox_;
    QSet<QString> uids_;
    bool fileMatches_ = false; // the file on disk belongs to mailbox_
    bool endsMidLine_ = false; // its last line was cut short (by a crash)
};

} // namespace norvik::mail
