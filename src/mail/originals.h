#pragma once

#include "core/fileio.h"
#include "core/status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QSet>
#include <QStringList>

#include <optional>

namespace norvik::store {
class MailFile;
}

namespace norvik::mail {

// The received messages as the server sent them, byte for byte, one file a
// message in "★MailData/originals" beside the record file. A record finds its
// original by the name of the file: the SHA-256 of the record's text fields
// (everything before its line end and live flag), which never change once
// the record is written, so a record finds its original after any delete or
// rewrite of the record file without a field the record does not have. Two
// records with the same bytes share one original.
//
// Mail stored by earlier versions has no original; everything that reads an
// original falls back to the record then.
class Originals {
public:
    explicit Originals(QString folder);

    const QString &folder() const noexcept { return folder_; }

    // The name (without folder) of the original of a record: 64 hex digits
    // and ".eml". `record` is a whole record's bytes.
    static QString nameFor(QByteArrayView record);

    // The path of the original kept for this record; empty when there is
    // none.
    QString find(QByteArrayView record) const;

    // The original kept for this record, whole; nullopt when there is none
    // or it can not be read (`error` then says why).
    std::optional<QByteArray> read(QByteArrayView record, Status *error = nullptr) const;

    // ---- Keeping them (a mail check) and removing them (a delete).
    //
    // An original goes into place before its record is written, and away
    // only after the record is gone from the file on disk: a crash between
    // leaves an original that no record names (an orphan), never a record
    // without its original. Work that may leave one behind is marked by a
    // file ("tmp/work") for its length; sweep() after a crash removes the
    // orphans then, and only then reads the record file.

    // Where an original waits to be put in place ("tmp" in the folder).
    QString tempFolder() const;
    // Creates the folders and marks the work begun.
    Status beginWork() const;
    // The work ended as planned: the originals made are flushed to disk,
    // then its mark and the waiting files go (the mark stays when the flush
    // fails).
    void endWork() const;
    // Where noted originals wait (see note()).
    QString pendingFile() const;
    // A work was cut short (its mark is still there).
    bool workWasCut() const;

    // A small original noted while the work runs: its bytes appended to the
    // work's pending file ("tmp/pending": one write, no file made), put in
    // place by putInPlace (when its record's batch is flushed). A record
    // that is written has its original in the pending file until the work
    // ends: the mail check flushes that file (not each original made from
    // it) before a message is deleted on the server, sweep() after a cut
    // work puts every original a record names in place from there, and
    // endWork() flushes the originals made before the pending file goes.
    struct Noted {
        QString name; // the original's file name (nameFor)
        qint64 offset = 0;
        qint64 size = 0;
    };
    Status note(QByteArrayView record, QByteArrayView bytes, Noted &noted) const;
    // Puts noted originals in place (an original already there, of the same
    // size, is kept); `made` gets the paths of those made. Safe on another
    // thread while note() goes on.
    Status putInPlace(const QList<Noted> &noted, QStringList &made) const;

    // Puts the original of `record` into place: `bytes`, or the file `file`
    // (in tempFolder(), renamed) when it is not empty. An original the
    // record already has is not written again (`file` is removed then);
    // `created` tells whether this call made it. Not flushed to disk: the
    // mail check flushes it (with the folder) before the message is deleted
    // on the server.
    // `path` (optional) gets the original's path.
    Status place(QByteArrayView record, const QByteArray &bytes, const QString &file, bool &created,
                 QString *path = nullptr) const;

    // After a work was cut short: removes every original no record of
    // `received` names, and whatever waits in tempFolder(). Costs a stat
    // when no work was cut short.
    Status sweep(const store::MailFile &received) const;

    // Deletes the records first..last of `received` (and the dead ones; only
    // those when first > last, as RecordFileBase::compact) as
    // RecordFileBase::removeRecords does and then, once the new file is on
    // disk, the originals of the deleted records that no remaining record
    // shares. The records are hashed only where a deleted one and a
    // remaining one have the same 280 bytes of header.
    Status removeRecords(const store::MailFile &received, int first, int last) const;

    // ---- Showing them.

    // The whole body of the received mail `record`, read from its original
    // with the text-only parse (no attachment is extracted again), in
    // Unicode, as the record would hold it without a field's limit and
    // without cp932: CR LF line ends, the attachment note of the record
    // after it. nullopt when the record has no original (or it can not be
    // read, `error` then says why).
    std::optional<QString> wholeBody(QByteArrayView record, Status *error = nullptr) const;

private:
    QString workMark() const;
    // After a cut work: the originals in the pending file that a record of
    // `named` names and that are missing (or cut short) are put in place.
    Status recoverPending(const QSet<QString> &named) const;

    QString folder_;
    // The pending file of the work under way, open from beginWork to
    // endWork, and its length.
    mutable fileio::Fd pending_;
    mutable qint64 pendingSize_ = 0;
};

} // namespace norvik::mail
