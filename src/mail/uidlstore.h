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
// atomically with the ids still on the server.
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

    // Keeps only the ids in `onServer` (forgets messages gone from the server).
    Status prune(const QSet<QString> &onServer);

private:
    Status rewrite();

    QString path_;
    QString mailbox_;
    QSet<QString> uids_;
    bool fileMatches_ = false; // the file on disk belongs to mailbox_
};

} // namespace norvik::mail
