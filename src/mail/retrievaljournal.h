#pragma once

#include "core/fileio.h"
#include "core/status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace norvik::mail {

// The journal of a mail check: a line per message, written just before the
// message's record, naming the record number, a fingerprint of the record's
// bytes and the message's unique id (a split message put together from its
// pieces gets a line for each piece, all naming its one record). It ties each record written since the
// last flush to the id that keeps the message from being stored again: a
// check that dies (killed, crashed) before the ids of its latest records
// were remembered leaves the journal, and the next check remembers every id
// whose record is in the file as the journal describes it.
//
// The journal is never flushed to disk: it covers the death of the process,
// whose writes the kernel still holds, and not the loss of power. So it
// names the boot of the machine it was written in, and a journal from an
// earlier boot is not trusted (after a power loss the records it names may
// be gone although its lines survived); what was flushed before is in the
// id file, and the messages of the last unflushed batch are fetched again.
//
// File: "MAILBOX=<mailbox>" and "BOOT=<boot id>" lines, then one line per
// record "<record number> <fingerprint, 16 hex digits> <id>" (the id empty
// when the server keeps none); CR LF line ends, cp932.
class RetrievalJournal {
public:
    struct Entry {
        int record = 0;
        quint64 fingerprint = 0;
        QString uid;
    };
    struct Contents {
        QString mailbox;
        bool thisBoot = false; // written since the machine last started
        QList<Entry> entries;  // a line cut short is left out
    };

    explicit RetrievalJournal(QString path)
        : path_(std::move(path))
    {
    }

    // What an earlier check left; false when there is no journal.
    bool read(Contents &out) const;

    // Starts the journal of a check anew; it stays open for note().
    Status begin(const QString &mailbox);
    // Adds a line; in the file (not on disk) when it returns.
    Status note(const Entry &entry) const;
    // Removes the journal (every id it names is remembered).
    Status remove();

    // The fingerprint a line gives for a record's bytes.
    static quint64 fingerprint(QByteArrayView record);

    // This boot of the machine (empty when the system does not say).
    static QByteArray bootId();

private:
    QString path_;
    fileio::Fd fd_;
};

} // namespace norvik::mail
