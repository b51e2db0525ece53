#pragma once

#include "core/status.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace norvik::mail {

// Where the attachments of a message wait while the message is stored.
//
// They are extracted into a work folder inside the attachment folder
// ("new"). When there are any, that folder takes the number of the record
// the message is going to get before the record is written, and the files
// move into the attachment folder by a rename once it is. A check that dies
// in between leaves them there: the next check moves them on when that
// record was written and deletes them when it was not (the message is then
// fetched and extracted again), so that no attachment lands twice. Files in
// "new" belong to no record yet and are always deleted.
//
// A message without attachments costs no folder operation: removing a
// folder can take milliseconds where a rename takes microseconds.
class AttachmentWork {
public:
    AttachmentWork(QString workFolder, QString attachmentFolder)
        : work_(std::move(workFolder))
        , target_(std::move(attachmentFolder))
    {
    }

    const QString &attachmentFolder() const { return target_; }

    // Makes the (empty) folder to extract into.
    Status begin();
    QString extractionFolder() const;

    // The files extracted belong to record k from now on.
    Status hold(int k);

    // Moves the files `names` of record k into the attachment folder, all of
    // them when `names` is empty; an existing file is never replaced: a
    // taken name becomes "name (2).ext", "name (3).ext", ... `moved` gets
    // the new paths. The folder serves the next message then.
    Status publish(int k, const QStringList &names, QStringList &moved);

    // The names that the files `names` will get in the attachment folder
    // when they are published next (the folder as it is now); a file that
    // finds no free name keeps its own.
    QStringList placedNames(const QStringList &names) const;

    // Deletes the files of record k (not stored).
    void discard(int k);

    // The records whose attachments a check left waiting, in order; anything
    // else in the work folder is deleted.
    QList<int> leftovers();

    // Removes the work folder (the end of a check); a folder still holding
    // files stays.
    void finish();

private:
    QString folderFor(int k) const;

    QString work_;
    QString target_;
};

} // namespace norvik::mail
