#pragma once

#include "core/status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct sqlite3;

namespace norvik::store {
class MailFile;
}

namespace norvik::mail {

class Originals;

// The search index of the received mail: which records contain every word of
// a query in their Subject, From, Date or whole text (the original's body
// when one is kept, else the record's), as row numbers newest first.
//
// It lives in one SQLite file ("★MailData/search/received.sqlite") with two
// FTS5 tables over the folded text: "words", whose terms are the
// overlapping pairs of characters with their positions, so a word of two or
// more characters is found as a phrase of its pairs (an exact substring
// match, Japanese and ASCII alike, no word splitting); and "chars", each
// character without positions, for a word of one character. SQLite rather
// than Xapian with the same terms: on 20,000 generated Japanese mails FTS5
// built the index ten times as fast, at 1.5 times the text's size against
// 11 times (Xapian's own CJK n-grams split ASCII into words, so a part of a
// word or an address is not found), and answered as fast.
//
// The index is never needed for correctness and never writes the mail
// store. It keeps the state of the record file it was made from (device,
// inode, size, modification time); update() brings it up to date after the
// file changed behind its back: records appended since are added, anything
// else maps every record to its entry again by its key (the digest that
// also names its original, Originals::nameFor), so an entry outlives
// deletes and rewrites of the record file. A missing or damaged index file
// is made anew. Every change is a SQLite transaction: a crash or SIGKILL at
// any moment leaves the last committed state, which update() completes.
//
// One object per thread: a background build opens its own (MailIndexBuild).
class MailIndex {
public:
    // `path` is the index file; its folder is created when missing.
    explicit MailIndex(QString path);
    ~MailIndex();
    MailIndex(const MailIndex &) = delete;
    MailIndex &operator=(const MailIndex &) = delete;

    const QString &path() const noexcept { return path_; }

    // The text searched for a record and what a query is compared with,
    // folded (see fold()): Subject, From and Date, then the whole body from
    // the original when `originals` keeps one, else the record's body; a
    // line break between them, so that no word runs from one into the next.
    static QString textOf(QByteArrayView record, const Originals *originals);

    // Folding, for the texts and the queries alike: full-width ASCII to
    // ASCII, half-width katakana to full-width (a following sound mark
    // joined: ｶﾞ = ガ), upper case to lower case, every space character to a
    // plain space. Hiragana and katakana stay apart (かき and カキ are other
    // words), and so do small and large kana (ツ, ッ).
    static QString fold(QStringView text);

    // The words of a query: the folded text split at spaces.
    static QStringList wordsOf(QStringView query);

    // Opens the index, creating it when missing; a damaged file is removed
    // and made anew (empty). Called by every other operation when needed.
    Status open();

    // Whether the index matches the record file as it is now.
    bool isCurrentFor(const store::MailFile &file);

    using Progress = std::function<void(int done, int total)>;

    // Brings the index up to date with `file` (see above). `progress`
    // (optional) is called after each batch with the records indexed and the
    // records to index; `cancel` (optional) stops it after the batch under
    // way, leaving what was committed.
    Status update(const store::MailFile &file, const Originals *originals, const Progress &progress = {},
                  const std::atomic<bool> *cancel = nullptr);

    // After RecordFileBase::removeRecords / Originals::removeRecords deleted
    // the records first..last: drops their entries and renumbers the rows
    // after them. `wasCurrent` is isCurrentFor(file) asked before the
    // delete; when it was not, or the file does not hold the records
    // expected (dead records were dropped too), the index is left for the
    // next update().
    Status removed(const store::MailFile &file, int first, int last, bool wasCurrent);

    // The row numbers (from 1) of the records that contain every word of
    // `query`, newest (highest) first. An empty query gives no rows.
    std::vector<int> query(QStringView query, Status *error = nullptr);

    // Entries left for deleted records, still in the full-text table (they
    // are skipped by queries; update() builds the index anew when they
    // outnumber a quarter of the live ones).
    qint64 deadEntries();

    // Closes the index file (it opens again on the next use).
    void close();

private:
    struct FileState;
    Status fail(const char *what);
    bool damaged(int code) const;
    Status reset();
    Status exec(const char *sql);
    Status storeState(const FileState &state, int rows);
    Status indexRows(const store::MailFile &file, const Originals *originals, const std::vector<int> &rows,
                     const std::vector<QByteArray> &keys, const Progress &progress, const std::atomic<bool> *cancel,
                     bool *cancelled);
    Status remap(const store::MailFile &file, const Originals *originals, const Progress &progress,
                 const std::atomic<bool> *cancel);

    QString path_;
    sqlite3 *db_ = nullptr;
};

} // namespace norvik::mail
