#pragma once

#include "core/status.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace norvik::mail {

// Where the attachments of a message wait while the message is stored.
//
// They are extracted into a folder of their own, named after the record
// the message is going to get, inside a work folder in the attachment
// folder, and move into the attachment folder by a rename once that record
// is written. A check that dies in between leaves them in the work folder;
// the next check moves them on when the record was written and deletes them
// when it was not (the message is then fetched and extracted again), so
// that no attachment lands twice.
class AttachmentWork {
public:
    AttachmentWork(QString workFolder, QString attachmentFolder)
        : work_(std::move(workFolder))
        , target_(std::move(attachmentFolder))
    {
    }

    const QString &attachmentFolder() const { return target_; }

    // The folder for the attachments of record k, empty. The folder of the
    // message before is renamed and used again (removing a folder can cost
    // milliseconds where creating or renaming one costs microseconds).
    Status prepare(int k, QString &folder);

    // Moves the files of record k's folder into the attachment folder: first
    // `names` in their order, then any other file there. An existing file is
    // never replaced: a taken name becomes "name (2).ext", "name (3).ext",
    // ... `moved` gets the new paths.
    Status publish(int k, const QStringList &names, QStringList &moved);

    // Deletes record k's folder with what it holds.
    void discard(int k);

    // The records whose folders a check left behind, in order; anything else
    // found in the work folder is deleted.
    QList<int> leftovers();

    // Removes the work folder (the end of a check); a folder still holding
    // files stays.
    void finish();

private:
    QString folderFor(int k) const;

    QString work_;
    QString target_;
    int current_ = 0; // the record whose (empty) folder exists, 0 for none
};

} // namespace norvik::mail
