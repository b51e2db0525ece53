#pragma once

#include "core/status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

#include <optional>

namespace norvik::mail {

class Inbox;

// What an export wrote.
struct ExportResult {
    int written = 0;    // .eml files, or messages in the mbox file
    int fromRecord = 0; // of those, made from the record (no original kept)
    // One message for each failure (Japanese, naming the file and the
    // system's reason).
    QStringList failures;
    // The rest was not written: the disk is full, or the mbox file could not
    // be written (then `written` is 0: the target is as it was).
    bool stopped = false;
    QStringList files; // the .eml files written, full paths
};

// Received mail out of the program: each message as an .eml file, or all of
// them in one mbox file. A message is its original, byte for byte, when one
// is kept (Inbox::original); mail stored without one is made into a message from
// its record (Subject, From, Date and the body as UTF-8 text).
class MailExport {
public:
    // Hands each record to export, whole, to `visit` in order; `visit`
    // returns false to stop.
    using RecordSource = std::function<Status(const std::function<bool(QByteArrayView record)> &visit)>;

    explicit MailExport(const Inbox &inbox);

    // One record (its bytes).
    static RecordSource one(QByteArray record);
    // The live records of the received mail (deleted ones left out), read
    // in large pieces.
    RecordSource all() const;

    // Each record as an .eml file in `folder`, named after its date and
    // subject; an existing file is never replaced (a taken name becomes
    // "name (2).eml", ...). Each file appears whole or not at all.
    ExportResult toEmlFiles(const RecordSource &records, const QString &folder) const;

    // All records in one mbox file (mboxrd, LF line ends) at `path`. The file
    // is written beside the target and takes its place only when complete
    // and on disk: a crash or a failure leaves the old file (or none).
    ExportResult toMbox(const RecordSource &records, const QString &path) const;

    // The message of a record: its original, or one made from the record
    // (`madeFromRecord` then true). nullopt with `error` when the original
    // can not be read.
    std::optional<QByteArray> messageOf(QByteArrayView record, bool &madeFromRecord, Status &error) const;

    // A sound RFC 5322 message (CR LF line ends) from a record's fields.
    static QByteArray messageFromRecord(QByteArrayView record);

    // The .eml file name of a record: its date and subject, made safe for a
    // file name (no path separators, control characters or leading dot;
    // cp932 and length limits).
    static QString emlFileName(QByteArrayView record);

    // The record's Date field as a time; invalid when it is not an RFC 5322
    // date.
    static QDateTime recordDate(QByteArrayView record);

    // The "From " line of an mbox file for a message (without the line end):
    // the envelope sender (Return-Path, else the From address, else
    // MAILER-DAEMON) and the time in asctime form (UTC).
    static QByteArray mboxFromLine(QByteArrayView message, const QDateTime &when);

    // The message as it goes into an mbox file: LF line ends, every line that
    // matches /^>*From / gets one more '>', ending in LF.
    static QByteArray mboxBody(QByteArrayView message);

private:
    // The prologue of every export: each record of `records` with its
    // message (messageOf) to `use`, which returns false to stop; a message
    // that can not be read is a failure of `result`, and the next one
    // follows. A source that can not be read stops the export.
    void forEachMessage(const RecordSource &records, ExportResult &result,
                        const std::function<bool(QByteArrayView record, const QByteArray &message)> &use) const;

    const Inbox &inbox_;
};

} // namespace norvik::mail
