#pragma once

#include "core/status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace norvik::mail {

// The messages another mail program keeps under a file or a folder, found
// and read one at a time:
//
// - an mbox file (mboxo or mboxrd: a "From " line at the start of the file
//   or after an empty line begins each message; one '>' of a line that
//   matches /^>+From / is taken off), with any name, such as the files of a
//   profile's mail folder; a mailbox file of ".bmf" is read the same way,
//   or, when it starts with "From ???@???", split at such lines only
//   (with or without an empty line before them);
// - an ".eml" file, one message (an envelope "From " line before it goes);
// - a folder: MH and the like (one message a file, named by its number),
//   Maildir (the files of "cur" and "new"), ".eml" files, the mbox and
//   ".bmf" files in it, and its subfolders the same way.
//
// Other files (indexes, settings) are passed over. The messages come in the
// order of their Date header; those without a date it can read come last,
// in the order found.
class MailSource {
public:
    struct Message {
        int file = 0;       // index into files()
        qint64 offset = 0;  // where its bytes are in the file
        qint64 length = -1; // their length; -1: the whole file
        bool mbox = false;  // a message of an mbox file (quoted "From " lines)
        QDateTime date;     // from its Date header; invalid when it has none
        int number = 0;     // its place in an mbox file, from 1
    };

    MailSource();
    ~MailSource();
    MailSource(const MailSource &) = delete;
    MailSource &operator=(const MailSource &) = delete;

    // Finds the messages under `path`. A failure when `path` can not be
    // read at all; files below it that can not be read are unreadable().
    Status open(const QString &path);

    const std::vector<Message> &messages() const { return messages_; }
    const QStringList &files() const { return files_; }
    // The files that could not be read while looking, with the reason
    // (Japanese, one line each).
    const QStringList &unreadable() const { return unreadable_; }

    // Message i as a message again: the bytes of its file, without the
    // envelope "From " line, the mbox quoting undone. nullopt with `error`
    // when its file can not be read.
    std::optional<QByteArray> read(int i, QString &error) const;
    // How the user is told which message it is: its file, and its number in
    // an mbox file ("Inbox の 3 通目").
    QString label(int i) const;

    // The time of a Date header value (RFC 5322, with or without the weekday,
    // a trailing comment such as "(JST)" ignored); invalid when unreadable.
    static QDateTime parseDate(QByteArrayView value);
    // The mbox quoting undone: one '>' fewer on each line that matches
    // /^>+From /.
    static QByteArray unquoteFromLines(QByteArrayView bytes);

private:
    struct Mapped;
    void look(const QString &path, int depth);
    void addMessageFile(const QString &path);
    void addMbox(const QString &path);
    int addFile(const QString &path);
    const uchar *mapped(int file, qint64 &size, QString &error) const;

    std::vector<Message> messages_;
    QStringList files_;
    QStringList unreadable_;
    mutable std::vector<std::unique_ptr<Mapped>> maps_;
};

} // namespace norvik::mail
