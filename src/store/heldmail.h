#pragma once

#include "core/status.h"
#include "store/recordfile.h"

#include <QString>
#include <QStringList>

namespace norvik::store {

// One held mail as the compose window shows it (the body with LF line ends).
struct HeldLetter {
    QString to;
    QString subject;
    QString body;
};

// Held mail: messages kept for later in the held-mail record file (the mail
// record with the recipient in its From field), listed by subject, read
// back, deleted. Texts are stored trimmed of spaces at both ends, the body
// with CR LF line ends.
class HeldMail {
public:
    explicit HeldMail(MailFile &file)
        : file_(file)
    {
    }

    // Appends `letter` as the next record (the file is created if missing).
    Status save(const HeldLetter &letter);
    // The subject of every record, as stored, in file order (row k is
    // record k + 1).
    Status subjects(QStringList &rows) const;
    // Record `n` (from 1), trimmed.
    ReadResult load(int n, HeldLetter &out, Status *error = nullptr);
    // Deletes record `n`; the records after it move up by one.
    Status remove(int n);

    const QString &path() const { return file_.path(); }

private:
    MailFile &file_;
};

} // namespace norvik::store
