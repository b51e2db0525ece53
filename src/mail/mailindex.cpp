/*
 * Keeps an SQLite FTS5 index over the records of the mail file, so that a search returns the row
 * numbers of matching records. Text is folded (case, full-width and half-width forms, whitespace)
 * and then indexed twice: by overlapping character pairs in "words" and by single characters in
 * "chars". A plain "mail" table maps each entry id, which is also the FTS rowid, to the record's
 * key and current row. update() compares the file's stat data and row count stored in "meta" with
 * the file: when records were only appended, just those are indexed; otherwise remap() matches
 * entries to records by key, indexes the rest and deletes entries for records that are gone.
 * removed() shifts rows after a deletion, and query() joins the FTS tables with "mail". A damaged
 * database is deleted and built anew, and so is one whose count of deleted entries grows large.
 */
#include "mailindex.h"

#include "core/fileio.h"
#include "mail/originals.h"
#include "store/recordfile.h"
#include "store/records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <future>
#include <sqlite3.h>
#include <sys/stat.h>

namespace norvik::mail {

namespace {

using store::MailRecord;

// open() rebuilds the tables whenever meta's version differs from this value; the schema text
// writes the number 1 literally, so the two must change together.
constexpr int kSchemaVersion = 1;
// Records indexed per transaction. FTS5 writes what a transaction added as
// a new segment and merges segments later: larger batches mean fewer merges
// (1,024 built the index half as fast again as 256 did); a crash loses at
// most one batch.
constexpr int kBatch = 1024;

// ---- Folding.

// Half-width katakana U+FF61..U+FF9F as full-width characters.
constexpr char16_t kHalfWidthKana[] = {
    u'。', u'「', u'」', u'、', u'・', u'ヲ', u'ァ', u'ィ', u'ゥ', u'ェ', u'ォ', u'ャ', u'ュ', u'ョ', u'ッ', u'ー',
    u'ア', u'イ', u'ウ', u'エ', u'オ', u'カ', u'キ', u'ク', u'ケ', u'コ', u'サ', u'シ', u'ス', u'セ', u'ソ', u'タ',
    u'チ', u'ツ', u'テ', u'ト', u'ナ', u'ニ', u'ヌ', u'ネ', u'ノ', u'ハ', u'ヒ', u'フ', u'ヘ', u'ホ', u'マ', u'ミ',
    u'ム', u'メ', u'モ', u'ヤ', u'ユ', u'ヨ', u'ラ', u'リ', u'ル', u'レ', u'ロ', u'ワ', u'ン', u'゛', u'゜'};

// The katakana joined with a voiced (゛) or semi-voiced (゜) sound mark, or 0.
char16_t withSoundMark(char16_t kana, bool semi)
{
    // The ハ row sits in steps of three (ハバパ ヒビピ …), so the semi-voiced form is two code points on:
    // ハ + 2 = パ. Only that row takes ゜.
    if (semi)
        return (kana >= u'ハ' && kana <= u'ホ' && (kana - u'ハ') % 3 == 0) ? char16_t(kana + 2) : 0;
    if (kana == u'ウ')
        return u'ヴ';
    // カ..ヂ and ハ..ホ go in steps of two (カガキギ...), ツ..ド likewise
    // with ッ before ツ.
    if ((kana >= u'カ' && kana <= u'チ' && (kana - u'カ') % 2 == 0) || kana == u'ツ' || kana == u'テ' || kana == u'ト')
        return char16_t(kana + 1);
    // Voiced forms are one code point on: カ + 1 = ガ, ツ + 1 = ヅ, ハ + 1 = バ. Any kana not listed
    // returns 0, and fold() then keeps the mark as a character of its own.
    if (kana >= u'ハ' && kana <= u'ホ' && (kana - u'ハ') % 3 == 0)
        return char16_t(kana + 1);
    return 0;
}

// ---- The tokenizer: every character that is not a space starts a term,
// the pair of it and the next one, or the character alone before a space or
// the end. A query phrase of two or more characters gives its pairs only;
// a single character gives itself (searched as a prefix).

int utf8Length(unsigned char lead)
{
    // A byte from 0x80 to 0xBF cannot start a character; it counts as length 1, so a stray
    // continuation byte moves the scan one byte on and cannot stall it.
    if (lead < 0x80)
        return 1;
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    return lead >= 0xC0 ? 2 : 1;
}

bool isSpaceByte(char c)
{
    // Only ASCII whitespace breaks terms; fold() has already turned every other kind of space into
    // ' '.
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

int pairsCreate(void *, const char **, int, Fts5Tokenizer **out)
{
    // The tokenizers keep no state, so each instance is the address of one static int: non-null,
    // as FTS5 needs, and never freed, which is why pairsDelete does nothing.
    static int instance = 0;
    *out = reinterpret_cast<Fts5Tokenizer *>(&instance);
    return SQLITE_OK;
}

void pairsDelete(Fts5Tokenizer *)
{
}

int pairsTokenize(Fts5Tokenizer *, void *context, int flags, const char *text, int length,
                  int (*token)(void *, int, const char *, int, int, int))
{
    // In a query, a lone character before a space or the end is dropped unless the whole text is
    // one character: the document "abc d" gives ab, bc, c, d, while the query "abc" gives only ab
    // and bc.
    const bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;
    int i = 0;
    int characters = 0;
    for (int at = 0; at < length;) {
        if (isSpaceByte(text[at])) {
            ++at;
            continue;
        }
        // This first pass counts non-space characters, so that a one-character query still gives a
        // term.
        ++characters;
        at += std::min(utf8Length(static_cast<unsigned char>(text[at])), length - at);
    }
    while (i < length) {
        if (isSpaceByte(text[i])) {
            ++i;
            continue;
        }
        const int here = std::min(utf8Length(static_cast<unsigned char>(text[i])), length - i);
        const int next = i + here;
        int end = next;
        // A pair takes the next character only when it is not a space, so no term spans words or,
        // after fold(), the lines textOf() joins.
        if (next < length && !isSpaceByte(text[next]))
            end = next + std::min(utf8Length(static_cast<unsigned char>(text[next])), length - next);
        const bool pair = end > next;
        if (pair || !query || characters == 1) {
            if (const int rc = token(context, 0, text + i, end - i, i, end); rc != SQLITE_OK)
                return rc;
        }
        // The scan moves by one character, not by the pair, so pairs overlap and each inner
        // character starts a term of its own.
        i = next;
    }
    return SQLITE_OK;
}

// The characters of a text, each a term: the "chars" table, without
// positions, answers a one-character word.
int charsTokenize(Fts5Tokenizer *, void *context, int, const char *text, int length,
                  int (*token)(void *, int, const char *, int, int, int))
{
    for (int i = 0; i < length;) {
        const int here = std::min(utf8Length(static_cast<unsigned char>(text[i])), length - i);
        if (!isSpaceByte(text[i])) {
            if (const int rc = token(context, 0, text + i, here, i, i + here); rc != SQLITE_OK)
                return rc;
        }
        i += here;
    }
    return SQLITE_OK;
}

Status registerTokenizer(sqlite3 *db)
{
    fts5_api *api = nullptr;
    sqlite3_stmt *statement = nullptr;
    // The documented way to get FTS5's API is to bind a pointer of type "fts5_api_ptr" to SELECT
    // fts5(?1); without FTS5 the statement does nothing and api stays null.
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
        return Status::failure(QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (!api)
        return Status::failure(QStringLiteral("SQLite に全文検索 (FTS5) がありません。"));
    // Both tokenizers share the stateless create and delete functions and differ only in how they
    // split text.
    static fts5_tokenizer pairs{pairsCreate, pairsDelete, pairsTokenize};
    static fts5_tokenizer chars{pairsCreate, pairsDelete, charsTokenize};
    if (api->xCreateTokenizer(api, "norvik_pairs", nullptr, &pairs, nullptr) != SQLITE_OK ||
        api->xCreateTokenizer(api, "norvik_chars", nullptr, &chars, nullptr) != SQLITE_OK)
        return Status::failure(QString::fromUtf8(sqlite3_errmsg(db)));
    return {};
}

// A prepared statement, finalized when it goes out of scope.
class Statement {
public:
    // A failed prepare leaves s_ null and rc_ holding the code; sqlite3_finalize(nullptr) does
    // nothing, so the destructor is harmless either way.
    Statement(sqlite3 *db, const char *sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    int prepareCode() const { return rc_; }
    sqlite3_stmt *get() const { return s_; }
    void bind(int i, qint64 v) { sqlite3_bind_int64(s_, i, v); }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away once bind
    // returns.
    void bind(int i, QByteArrayView v) { sqlite3_bind_blob(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT); }
    void bindText(int i, const QByteArray &v) { sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT); }
    int step() { return sqlite3_step(s_); }
    void reset()
    {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    qint64 integer(int column) const { return sqlite3_column_int64(s_, column); }
    // The blob pointer is read before the byte count, the order SQLite requires; a NULL column
    // gives an empty array.
    QByteArray blob(int column) const
    {
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(s_, column)), sqlite3_column_bytes(s_, column));
    }

private:
    sqlite3_stmt *s_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

// The key is the first 64 characters of the record's Originals name decoded from hex, 32 bytes
// when those are hex digits. remap() matches entries to records by this key.
QByteArray keyOf(QByteArrayView record)
{
    return QByteArray::fromHex(Originals::nameFor(record).left(64).toLatin1());
}

QString trimmedField(const MailRecord &r, qsizetype offset, qsizetype width)
{
    // Fixed-width fields may be padded with NUL, so the text is cut at the first one before
    // trimming.
    QString text = r.field(offset, width);
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0)
        text.truncate(nul);
    return text.trimmed();
}

} // namespace

// Identifies the mail file by stat data. A file that cannot be stat'ed gets size 0 and -1
// elsewhere, so it matches no state stored for an existing file.
struct MailIndex::FileState {
    qint64 device = -1, inode = -1, size = -1, modified = -1;

    static FileState of(const QString &path)
    {
        FileState s;
        struct stat st {};
        if (::stat(fileio::nativeName(path).constData(), &st) == 0) {
            s.device = qint64(st.st_dev);
            s.inode = qint64(st.st_ino);
            s.size = qint64(st.st_size);
            // Modification time in nanoseconds, so two writes within one second still differ.
            s.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        } else {
            s.size = 0;
        }
        return s;
    }
    bool operator==(const FileState &) const = default;
};

MailIndex::MailIndex(QString path)
    : path_(std::move(path))
{
}

MailIndex::~MailIndex()
{
    close();
}

void MailIndex::close()
{
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Documents and queries go through the same folding, so a query term matches however the mail
// spelled its case or width.
QString MailIndex::fold(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            if (c >= u'A' && c <= u'Z')
                out += QChar(char16_t(c + 0x20));
            else if (c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v')
                out += QChar(u' ');
            else
                out += QChar(c);
        } else if (c >= 0xFF01 && c <= 0xFF5E) {
            // Full-width ASCII moves down by 0xFEE0 and is then lowered: Ａ (U+FF21) becomes A and
            // then a.
            const auto ascii = char16_t(c - 0xFF01 + 0x21);
            out += QChar(ascii >= u'A' && ascii <= u'Z' ? char16_t(ascii + 0x20) : ascii);
        } else if (c >= 0xFF61 && c <= 0xFF9F) {
            char16_t kana = kHalfWidthKana[c - 0xFF61];
            // A half-width kana followed by ﾞ or ﾟ becomes one full-width character when
            // withSoundMark() has a joined form: ﾊ plus ﾟ gives パ, and the mark is consumed.
            if (i + 1 < text.size()) {
                const char16_t mark = text[i + 1].unicode();
                if (mark == 0xFF9E || mark == 0xFF9F) {
                    if (const char16_t joined = withSoundMark(kana, mark == 0xFF9F)) {
                        kana = joined;
                        ++i;
                    }
                }
            }
            out += QChar(kana);
        } else if (QChar::isSpace(c)) {
            out += QChar(u' ');
        } else if (QChar::isHighSurrogate(c) || QChar::isLowSurrogate(c)) {
            // Surrogates are copied unchanged: lowering one UTF-16 unit of a pair would break it.
            out += QChar(c);
        } else {
            // A BMP character whose lowercase form lies outside the BMP is kept as it is, since it
            // must stay one UTF-16 unit.
            out += QChar::toLower(c) <= 0xFFFF ? QChar(char16_t(QChar::toLower(c))) : QChar(c);
        }
    }
    return out;
}

QStringList MailIndex::wordsOf(QStringView query)
{
    // Folding first turns every kind of whitespace into ' ', so splitting on ' ' finds all word
    // breaks.
    return fold(query).split(QChar(u' '), Qt::SkipEmptyParts);
}

QString MailIndex::textOf(QByteArrayView record, const Originals *originals)
{
    MailRecord r;
    // A record shorter than MailRecord fills only its first bytes; a longer one is cut to
    // MailRecord's size.
    std::copy_n(record.data(), std::min(record.size(), r.bytes().size()), r.data());
    QString body;
    if (originals) {
        if (std::optional<QString> whole = originals->wholeBody(record))
            body = std::move(*whole);
    }
    // With no Originals, or none holding this record's body, the body field of the record itself
    // is indexed.
    if (body.isNull())
        body = trimmedField(r, MailRecord::kBodyOffset, MailRecord::kBodyWidth);
    // The newlines become spaces in fold(), so no pair term joins the end of one field to the
    // start of the next.
    const QString joined = trimmedField(r, MailRecord::kSubjectOffset, MailRecord::kSubjectWidth) + u'\n' +
                           trimmedField(r, MailRecord::kFromOffset, MailRecord::kFromWidth) + u'\n' +
                           trimmedField(r, MailRecord::kDateOffset, MailRecord::kDateWidth) + u'\n' + body;
    return fold(joined);
}

Status MailIndex::fail(const char *what)
{
    // The error text is taken before reset() closes the handle, because reset() discards it.
    const int code = db_ ? sqlite3_errcode(db_) : SQLITE_CANTOPEN;
    const QString reason = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString();
    if (damaged(code))
        (void)reset();
    return Status::failure(QStringLiteral("検索用の索引を%1できません。\n%2\n%3")
                               .arg(QString::fromUtf8(what), QDir::toNativeSeparators(path_), reason));
}

bool MailIndex::damaged(int code) const
{
    // Masking with 0xFF reduces an extended result code to its primary code.
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
}

Status MailIndex::exec(const char *sql)
{
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("更新");
    return {};
}

Status MailIndex::reset()
{
    close();
    // The WAL, shared-memory and rollback-journal files are removed with the database, so no
    // leftover is replayed into the new file.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path_ + QString::fromLatin1(suffix));
    return open();
}

Status MailIndex::open()
{
    if (db_)
        return {};
    // SQLite does not create missing folders, so the index's folder is made first.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    if (sqlite3_open_v2(fileio::nativeName(path_).constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        const QString reason = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString();
        close();
        return Status::failure(
            QStringLiteral("検索用の索引を開けません。\n%1\n%2").arg(QDir::toNativeSeparators(path_), reason));
    }
    // Waits up to ten seconds on a lock held by another connection before reporting busy.
    sqlite3_busy_timeout(db_, 10000);
    if (Status s = registerTokenizer(db_); !s.ok()) {
        close();
        return s;
    }
    // The first read of the file finds a damaged one.
    int version = -1;
    bool tried = false;
    for (;;) {
        const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-16384",
                                    nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            Statement read(db_, "SELECT value FROM meta WHERE name = 'version'");
            if (read.ok()) {
                version = read.step() == SQLITE_ROW ? int(read.integer(0)) : 0;
                break;
            }
            // A prepare that fails without a damage code means there is no meta table yet: the
            // file is new and gets the schema.
            if (!damaged(read.prepareCode()) && !damaged(sqlite3_extended_errcode(db_))) {
                version = 0; // a new file: no tables yet
                break;
            }
        } else if (!damaged(rc)) {
            return fail("開くことが");
        }
        if (tried)
            return fail("開くことが");
        tried = true;
        close();
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(path_ + QString::fromLatin1(suffix));
        if (sqlite3_open_v2(fileio::nativeName(path_).constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK ||
            !registerTokenizer(db_).ok()) {
            close();
            return Status::failure(
                QStringLiteral("検索用の索引を作れません。\n%1").arg(QDir::toNativeSeparators(path_)));
        }
        sqlite3_busy_timeout(db_, 10000);
    }
    // A version of 0 (new file or no row) or any other value drops every table and builds the
    // schema again in one transaction.
    if (version == kSchemaVersion)
        return {};
    // Missing, or made by another version: made anew.
    const char *schema = "BEGIN;"
                         "DROP TABLE IF EXISTS meta; DROP TABLE IF EXISTS mail; DROP TABLE IF EXISTS words;"
                         "DROP TABLE IF EXISTS chars;"
                         "CREATE TABLE meta(name TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
                         "CREATE TABLE mail(id INTEGER PRIMARY KEY, key BLOB NOT NULL, row INTEGER);"
                         "CREATE INDEX mail_key ON mail(key); CREATE INDEX mail_row ON mail(row);"
                         "CREATE VIRTUAL TABLE words USING fts5(text, content='', columnsize=0,"
                         " tokenize='norvik_pairs');"
                         "CREATE VIRTUAL TABLE chars USING fts5(text, content='', columnsize=0, detail=none,"
                         " tokenize='norvik_chars');"
                         "INSERT INTO meta VALUES('version', 1), ('dead', 0);"
                         "COMMIT;";
    // The words and chars tables are contentless (content=''), so they keep only the index; chars
    // keeps no positions (detail=none) and answers only single-term matches, which is all a
    // one-character word needs.
    if (sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        Status s = fail("作ることが");
        close();
        return s;
    }
    return {};
}

// Current means the stored device, inode, size and modification time all equal the file's now. A
// stored size of -1 (never written) is never current.
bool MailIndex::isCurrentFor(const store::MailFile &file)
{
    if (!open().ok())
        return false;
    Statement read(db_, "SELECT name, value FROM meta WHERE name IN ('device', 'inode', 'size', 'modified')");
    FileState stored;
    while (read.step() == SQLITE_ROW) {
        const QByteArray name = read.blob(0);
        const qint64 value = read.integer(1);
        if (name == "device")
            stored.device = value;
        else if (name == "inode")
            stored.inode = value;
        else if (name == "size")
            stored.size = value;
        else if (name == "modified")
            stored.modified = value;
    }
    return stored.size >= 0 && stored == FileState::of(file.path());
}

// Writes the file state and the row count as meta rows; each caller wraps this in its own
// transaction.
Status MailIndex::storeState(const FileState &state, int rows)
{
    Statement write(db_, "INSERT OR REPLACE INTO meta VALUES(?1, ?2)");
    const std::pair<const char *, qint64> values[] = {{"device", state.device},
                                                      {"inode", state.inode},
                                                      {"size", state.size},
                                                      {"modified", state.modified},
                                                      {"rows", rows}};
    for (const auto &[name, value] : values) {
        write.bindText(1, QByteArray(name));
        write.bind(2, value);
        if (write.step() != SQLITE_DONE)
            return fail("更新");
        write.reset();
    }
    return {};
}

// Deleted mail entries are never removed from the contentless FTS tables; their rows stay there
// and query()'s join with "mail" drops them. This count tracks them.
qint64 MailIndex::deadEntries()
{
    if (!open().ok())
        return 0;
    Statement read(db_, "SELECT value FROM meta WHERE name = 'dead'");
    return read.step() == SQLITE_ROW ? read.integer(0) : 0;
}

Status MailIndex::update(const store::MailFile &file, const Originals *originals, const Progress &progress,
                         const std::atomic<bool> *cancel)
{
    if (Status s = open(); !s.ok())
        return s;
    // Returns at once when nothing changed since the last update.
    if (isCurrentFor(file))
        return {};
    qint64 live = 0;
    {
        Statement count(db_, "SELECT count(*) FROM mail");
        if (count.step() == SQLITE_ROW)
            live = count.integer(0);
    }
    // Too many dead FTS rows rebuild the index from an empty file: with 2,000 live entries the
    // threshold is 500, with 400 it is 256.
    if (const qint64 dead = deadEntries(); dead > std::max<qint64>(256, live / 4)) {
        if (Status s = reset(); !s.ok())
            return s;
    }

    // Records appended to the file the index was made from: only they are
    // added. The file is the same (device and inode), longer, and its last
    // indexed record is still the one indexed at that row. A file of the
    // same length that changed was written in place: mapped again.
    const FileState now = FileState::of(file.path());
    Statement read(db_, "SELECT name, value FROM meta WHERE name IN ('device', 'inode', 'size', 'rows')");
    FileState stored;
    int storedRows = -1;
    while (read.step() == SQLITE_ROW) {
        const QByteArray name = read.blob(0);
        if (name == "device")
            stored.device = read.integer(1);
        else if (name == "inode")
            stored.inode = read.integer(1);
        else if (name == "size")
            stored.size = read.integer(1);
        else if (name == "rows")
            storedRows = int(read.integer(1));
    }
    // Records past kMaxRecordNumber are never indexed.
    const int total = int(std::min<qint64>(file.completeRecords(), store::kMaxRecordNumber));
    // Counts as an append only for the same file (device and inode) that grew, with no more rows
    // indexed than it now has.
    bool appended = storedRows >= 0 && stored.device == now.device && stored.inode == now.inode &&
                    now.size > stored.size && storedRows <= total;
    store::MailFile reader(file.path(), file.tempPath());
    // The last indexed record must still have the key stored for its row; if it differs, records
    // were rewritten in place and the file is remapped.
    if (appended && storedRows > 0) {
        appended = false;
        if (reader.read(storedRows) == store::ReadResult::Ok) {
            Statement at(db_, "SELECT key FROM mail WHERE row = ?1");
            at.bind(1, storedRows);
            appended = at.step() == SQLITE_ROW && at.blob(0) == keyOf(reader.buffer().bytes());
        }
    }
    if (!appended)
        return remap(file, originals, progress, cancel);

    std::vector<int> rows;
    std::vector<QByteArray> keys;
    {
        Statement known(db_, "SELECT key FROM mail WHERE row = ?1");
        for (int n = storedRows + 1; n <= total; ++n) {
            if (reader.read(n) != store::ReadResult::Ok)
                return Status::failure(
                    QStringLiteral("受信メールを読み込めません。\n%1").arg(QDir::toNativeSeparators(file.path())));
            QByteArray key = keyOf(reader.buffer().bytes());
            known.bind(1, n);
            // Rows committed by an earlier update that stopped before storing the state already
            // have their key at that row and are skipped, so a cut-short update resumes and does
            // not index them twice.
            const bool there = known.step() == SQLITE_ROW && known.blob(0) == key;
            known.reset();
            if (!there) {
                rows.push_back(n);
                keys.push_back(std::move(key));
            }
        }
    }
    bool cancelled = false;
    // On cancellation the state is not stored, so the next update continues from the batches
    // already committed.
    if (Status s = indexRows(file, originals, rows, keys, progress, cancel, &cancelled); !s.ok() || cancelled)
        return s;
    if (Status s = exec("BEGIN"); !s.ok())
        return s;
    if (Status s = storeState(now, total); !s.ok()) {
        (void)exec("ROLLBACK");
        return s;
    }
    return exec("COMMIT");
}

namespace {

// The texts of one batch, as the two tables take them: the folded text, and
// its characters once each (the "chars" table keeps no positions, so the
// repeats would only cost time).
struct BatchTexts {
    // words holds one folded text per row, and chars the same row's distinct characters, in
    // matching order.
    std::vector<QByteArray> words, chars;
    bool readFailed = false;
};

BatchTexts prepareBatch(const store::MailFile &file, const Originals *originals, const std::vector<int> &rows,
                        size_t first, size_t end)
{
    BatchTexts out;
    // A reader of its own, because this runs on another thread while the caller's reader is in
    // use.
    store::MailFile reader(file.path(), file.tempPath());
    std::vector<char32_t> seen;
    for (size_t i = first; i < end; ++i) {
        if (reader.read(rows[i]) != store::ReadResult::Ok) {
            out.readFailed = true;
            return out;
        }
        const QString text = MailIndex::textOf(reader.buffer().bytes(), originals);
        out.words.push_back(text.toUtf8());
        seen.clear();
        // Spaces are dropped and the characters sorted and deduplicated, so "abca" is indexed as
        // "abc"; charsTokenize still splits them, with no separators needed.
        for (const char32_t c : text.toUcs4()) {
            if (c != U' ')
                seen.push_back(c);
        }
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        out.chars.push_back(QString::fromUcs4(seen.data(), qsizetype(seen.size())).toUtf8());
    }
    return out;
}

} // namespace

// Indexes the given rows in batches of kBatch, one transaction each, reading and folding the next
// batch on another thread while this one writes. rows[i] and keys[i] must belong to the same
// record.
Status MailIndex::indexRows(const store::MailFile &file, const Originals *originals, const std::vector<int> &rows,
                            const std::vector<QByteArray> &keys, const Progress &progress,
                            const std::atomic<bool> *cancel, bool *cancelled)
{
    Statement addMail(db_, "INSERT INTO mail(key, row) VALUES(?1, ?2)");
    Statement addWords(db_, "INSERT INTO words(rowid, text) VALUES(?1, ?2)");
    Statement addChars(db_, "INSERT INTO chars(rowid, text) VALUES(?1, ?2)");
    const size_t total = rows.size();
    // The texts of the next batch are read and decoded on a thread of their
    // own while this one goes into the tables.
    auto prepare = [&](size_t first) {
        return std::async(std::launch::async, prepareBatch, std::cref(file), originals, std::cref(rows), first,
                          std::min(total, first + size_t(kBatch)));
    };
    std::future<BatchTexts> next;
    if (total > 0)
        next = prepare(0);
    for (size_t done = 0; done < total;) {
        // An early return below leaves the next batch running; a std::async future's destructor
        // waits for it to finish.
        BatchTexts texts = next.get();
        const size_t end = std::min(total, done + size_t(kBatch));
        if (texts.readFailed)
            return Status::failure(
                QStringLiteral("受信メールを読み込めません。\n%1").arg(QDir::toNativeSeparators(file.path())));
        // Cancellation is checked once per batch, after committed batches, so what was written
        // stays consistent.
        if (cancel && cancel->load()) {
            *cancelled = true;
            return {};
        }
        if (end < total)
            next = prepare(end);
        if (Status s = exec("BEGIN"); !s.ok())
            return s;
        for (size_t i = 0; done < end; ++done, ++i) {
            addMail.bind(1, keys[done]);
            addMail.bind(2, rows[done]);
            bool added = addMail.step() == SQLITE_DONE;
            addMail.reset();
            // The mail row's id becomes the rowid of both FTS rows, which is how query() joins
            // them back to a row number.
            const qint64 id = sqlite3_last_insert_rowid(db_);
            addWords.bind(1, id);
            addWords.bindText(2, texts.words[i]);
            addChars.bind(1, id);
            addChars.bindText(2, texts.chars[i]);
            added = added && addWords.step() == SQLITE_DONE && addChars.step() == SQLITE_DONE;
            addWords.reset();
            addChars.reset();
            // A failure in any of the three inserts rolls back the whole batch, so no mail entry
            // is left without its text rows.
            if (!added) {
                Status s = fail("更新");
                (void)exec("ROLLBACK");
                return s;
            }
        }
        if (Status s = exec("COMMIT"); !s.ok())
            return s;
        // Progress is reported after each commit with the rows done so far.
        if (progress)
            progress(int(done), int(total));
    }
    return {};
}

Status MailIndex::remap(const store::MailFile &file, const Originals *originals, const Progress &progress,
                        const std::atomic<bool> *cancel)
{
    // The state is taken before the scan, so a write during the remap can be detected at the end.
    const FileState before = FileState::of(file.path());
    // Every entry by its key (two records with the same bytes have two).
    QHash<QByteArray, std::vector<qint64>> entries;
    {
        // Ordered by id, so each key lists its entries oldest first. With entries K→[5, 9] and K
        // at rows 3 and 7, row 3 keeps id 5 and row 7 keeps id 9.
        Statement all(db_, "SELECT key, id FROM mail ORDER BY id");
        while (all.step() == SQLITE_ROW)
            entries[all.blob(0)].push_back(all.integer(1));
    }
    std::vector<std::pair<qint64, int>> moved; // id, row
    std::vector<int> rows;
    std::vector<QByteArray> keys;
    const int limit = store::kMaxRecordNumber;
    // Records are matched to entries in file order, each entry used at most once; a record without
    // a matching entry is indexed anew.
    Status scanned = file.scan([&](int n, QByteArrayView record) {
        if (n > limit)
            return false;
        QByteArray key = keyOf(record);
        auto it = entries.find(key);
        if (it != entries.end() && !it->empty()) {
            moved.emplace_back(it->front(), n);
            it->erase(it->begin());
        } else {
            rows.push_back(n);
            keys.push_back(std::move(key));
        }
        // Returning false ends the scan: past the record limit, or when cancelled.
        return !(cancel && cancel->load());
    });
    if (!scanned.ok())
        return scanned;
    // A cancel before any write leaves the index exactly as it was.
    if (cancel && cancel->load())
        return {};
    // The rows of the entries kept, and the entries of records that are gone.
    if (Status s = exec("BEGIN"); !s.ok())
        return s;
    {
        Statement setRow(db_, "UPDATE mail SET row = ?2 WHERE id = ?1");
        for (const auto &[id, row] : moved) {
            setRow.bind(1, id);
            setRow.bind(2, row);
            if (setRow.step() != SQLITE_DONE) {
                Status s = fail("更新");
                (void)exec("ROLLBACK");
                return s;
            }
            setRow.reset();
        }
        Statement drop(db_, "DELETE FROM mail WHERE id = ?1");
        qint64 gone = 0;
        // Entries left unmatched belong to records no longer in the file; they are deleted, and
        // their FTS rows are counted as dead.
        for (const auto &ids : std::as_const(entries)) {
            for (const qint64 id : ids) {
                drop.bind(1, id);
                if (drop.step() != SQLITE_DONE) {
                    Status s = fail("更新");
                    (void)exec("ROLLBACK");
                    return s;
                }
                drop.reset();
                ++gone;
            }
        }
        Statement dead(db_, "UPDATE meta SET value = value + ?1 WHERE name = 'dead'");
        dead.bind(1, gone);
        if (dead.step() != SQLITE_DONE) {
            Status s = fail("更新");
            (void)exec("ROLLBACK");
            return s;
        }
    }
    if (Status s = exec("COMMIT"); !s.ok())
        return s;
    bool cancelled = false;
    if (Status s = indexRows(file, originals, rows, keys, progress, cancel, &cancelled); !s.ok() || cancelled)
        return s;
    // Written only when the file did not change meanwhile: otherwise the
    // next update maps it again.
    const FileState after = FileState::of(file.path());
    // The state is not stored when the file changed meanwhile, so the next update maps the file
    // again.
    if (!(after == before))
        return {};
    if (Status s = exec("BEGIN"); !s.ok())
        return s;
    // The row count is every record scanned: those whose entry was kept and those just indexed.
    if (Status s = storeState(after, int(moved.size() + rows.size())); !s.ok()) {
        (void)exec("ROLLBACK");
        return s;
    }
    return exec("COMMIT");
}

Status MailIndex::removed(const store::MailFile &file, int first, int last, bool wasCurrent)
{
    // Only an index that matched the file before the deletion can be adjusted in place; otherwise
    // the next update remaps.
    if (!wasCurrent)
        return {};
    if (Status s = open(); !s.ok())
        return s;
    int storedRows = -1;
    {
        Statement read(db_, "SELECT value FROM meta WHERE name = 'rows'");
        if (read.step() == SQLITE_ROW)
            storedRows = int(read.integer(0));
    }
    // The range is clamped to the rows indexed: with 100 stored rows and 10..12 removed, count is
    // 3, the file must now hold 97 records, and rows 13..100 become 10..97.
    first = std::max(first, 1);
    last = std::min(last, storedRows);
    const int count = last >= first ? last - first + 1 : 0;
    const int total = int(std::min<qint64>(file.completeRecords(), store::kMaxRecordNumber));
    if (storedRows < 0 || total != storedRows - count)
        return {}; // not what was expected: the next update maps the file again
    if (Status s = exec("BEGIN"); !s.ok())
        return s;
    // Deleting before shifting is required: a shift run first would move rows 13..15 into 10..12,
    // and the delete would then remove them.
    Statement drop(db_, "DELETE FROM mail WHERE row BETWEEN ?1 AND ?2");
    drop.bind(1, first);
    drop.bind(2, last);
    Statement shift(db_, "UPDATE mail SET row = row - ?2 WHERE row > ?1");
    shift.bind(1, last);
    shift.bind(2, count);
    Statement dead(db_, "UPDATE meta SET value = value + ?1 WHERE name = 'dead'");
    dead.bind(1, count);
    if (drop.step() != SQLITE_DONE || shift.step() != SQLITE_DONE || dead.step() != SQLITE_DONE) {
        Status s = fail("更新");
        (void)exec("ROLLBACK");
        return s;
    }
    if (Status s = storeState(FileState::of(file.path()), total); !s.ok()) {
        (void)exec("ROLLBACK");
        return s;
    }
    return exec("COMMIT");
}

std::vector<int> MailIndex::query(QStringView text, Status *error)
{
    std::vector<int> rows;
    const QStringList words = wordsOf(text);
    if (words.isEmpty())
        return rows;
    if (Status s = open(); !s.ok()) {
        if (error)
            *error = s;
        return rows;
    }
    // A word of two or more characters is a quoted phrase of the "words"
    // table (its pairs in a row), a single character a term of "chars".
    QString pairs, chars;
    for (const QString &word : words) {
        // Length is counted in code points, so a character written as a surrogate pair still goes
        // to "chars".
        QString &match = word.toUcs4().size() == 1 ? chars : pairs;
        if (!match.isEmpty())
            match += QStringLiteral(" AND ");
        QString quoted = word;
        // Each word is quoted as an FTS5 string, with any '"' in it doubled, so its characters are
        // never read as query syntax.
        quoted.replace(QChar(u'"'), QStringLiteral("\"\""));
        match += u'"' + quoted + u'"';
    }
    // Words of two or more characters go to "words" as phrases of consecutive pairs, and single
    // characters to "chars". All are ANDed, and the mixed form keeps the "words" rows whose id
    // also matches "chars".
    const char *sql = pairs.isEmpty() ? "SELECT m.row FROM chars JOIN mail m ON m.id = chars.rowid WHERE chars MATCH ?2"
                      : chars.isEmpty()
                          ? "SELECT m.row FROM words JOIN mail m ON m.id = words.rowid WHERE words MATCH ?1"
                          : "SELECT m.row FROM words JOIN mail m ON m.id = words.rowid WHERE words MATCH ?1"
                            " AND m.id IN (SELECT rowid FROM chars WHERE chars MATCH ?2)";
    Statement find(db_, sql);
    if (!pairs.isEmpty())
        find.bindText(1, pairs.toUtf8());
    if (!chars.isEmpty())
        find.bindText(2, chars.toUtf8());
    int rc;
    while ((rc = find.step()) == SQLITE_ROW)
        rows.push_back(int(find.integer(0)));
    if (rc != SQLITE_DONE) {
        rows.clear();
        Status s = fail("読むことが");
        if (error)
            *error = s;
        return rows;
    }
    // Rows are returned highest first.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    return rows;
}

} // namespace norvik::mail
