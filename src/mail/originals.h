#pragma once

#include "core/status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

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

private:
    QString folder_;
};

} // namespace norvik::mail
