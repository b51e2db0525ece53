// The search index of the received mail, compared with a plain scan of the
// same texts: queries in Japanese and ASCII, width and kana folding, deletes,
// a record file changed behind the index's back, a damaged index file and
// the background build.
#include "mail/mailindex.h"
#include "mail/mailindexbuild.h"
#include "mail/originals.h"
#include "store/recordfile.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace norvik;
using namespace norvik::testing;
using mail::MailIndex;

namespace {

// One row's four text fields as UTF-16 literals; append copies them into the record buffer in this
// order before the record is written.
struct Mail {
    const char16_t *subject, *from, *date, *body;
};

// Short mails that share characters and pairs, so that a wrong match shows.
const Mail kMails[] = {
    {u"歯科の予約について", u"歯科医院 <yoyaku@dental.example.jp>", u"2024/03/05 10:00", u"明日の予約を確認します。"},
    {u"ご請求書の送付", u"経理部 <billing@example.com>", u"2024/03/06 09:30", u"請求書を送付いたします。会議室にて。"},
    {u"会議の日程", u"山田 太郎 <taro@example.com>", u"2024/04/01 15:00", u"来週の会議は水曜日です。\r\nよろしく"},
    {u"ｶﾞｲﾄﾞﾌﾞｯｸ 送付", u"ｻﾎﾟｰﾄ <support@example.net>", u"2024/04/02 08:00", u"ＡＢＣ商事のガイドです。"},
    {u"Meeting notes", u"Alice <alice@example.org>", u"2024/05/10 18:45", u"The MEETING moved to Friday.  予約 OK"},
    {u"ひらがなのおしらせ", u"かきや <kaki@example.jp>", u"2024/05/11 12:00", u"かきとカキ、ツとッ。"},
    {u"予", u"x <x@x.jp>", u"2023/12/31 23:59", u"約"},
    {u"quote \"inside\" 引用", u"q <q@example.jp>", u"2024/06/01 00:00", u"a\"b c"},
};

// The rows (newest first) whose text holds every word of the query: what
// the index must answer.
std::vector<int> scanFor(const std::vector<QString> &texts, const QString &query)
{
    // Splits the query with the index's own word splitter, so the scan and the index agree on what
    // a word is; a query that yields no words gives no rows at all rather than every row.
    const QStringList words = MailIndex::wordsOf(query);
    std::vector<int> rows;
    if (words.isEmpty())
        return rows;
    // Walks from the last record back to the first and pushes 1-based row numbers, so the result
    // is newest first: with eight mails, matches in rows 1 and 5 come out as {5, 1}.
    for (int i = int(texts.size()) - 1; i >= 0; --i) {
        // Each word only has to appear somewhere in the row's text; the order of the words and the
        // distance between them do not matter.
        if (std::all_of(words.begin(), words.end(), [&](const QString &w) { return texts[size_t(i)].contains(w); }))
            rows.push_back(i + 1);
    }
    return rows;
}

// Each test gets a fresh temporary folder holding the record file, its temp file, the originals
// folder and the index path, which lies in a search subfolder of the same folder.
class MailIndexTest : public ::testing::Test {
protected:
    TempDir dir;
    store::MailFile file{dir.file(QStringLiteral("Jyusin.dat")), dir.file(QStringLiteral("Jyusin.tmp"))};
    mail::Originals originals{dir.file(QStringLiteral("originals"))};
    QString indexPath = dir.file(QStringLiteral("search/received.sqlite"));

    // Fills the shared record buffer field by field, then appends it as a new last record; an
    // ASSERT failing inside this void helper ends only the helper, not the calling test.
    void append(const Mail &m)
    {
        file.buffer().setSubject(QString::fromUtf16(m.subject));
        file.buffer().setFrom(QString::fromUtf16(m.from));
        file.buffer().setDate(QString::fromUtf16(m.date));
        file.buffer().setBody(QString::fromUtf16(m.body));
        ASSERT_TRUE(file.append().ok());
    }
    void appendAll()
    {
        for (const Mail &m : kMails)
            append(m);
    }
    // The texts of the records as the file has them now.
    std::vector<QString> texts()
    {
        std::vector<QString> out;
        EXPECT_TRUE(file.scan([&](int, QByteArrayView r) {
                            out.push_back(MailIndex::textOf(r, &originals));
                            return true;
                        })
                        .ok());
        return out;
    }
    // Reads the file's texts once, then for each query compares the index's answer with the scan
    // and checks that the query reported no error; the query is printed on a mismatch.
    void expectSameAsScan(MailIndex &index, const QStringList &queries)
    {
        const std::vector<QString> all = texts();
        for (const QString &q : queries) {
            Status error;
            EXPECT_EQ(index.query(q, &error), scanFor(all, q)) << q.toStdString();
            EXPECT_TRUE(error.ok()) << error.message().toStdString();
        }
    }
};

// The queries cover several folding rules: half- and full-width forms, case, hiragana against
// katakana, small kana, the ideographic space, quotes, words that run over punctuation or across
// fields, and words found nowhere.
const QStringList kQueries = {
    QStringLiteral("予約"),
    QStringLiteral("予"),
    QStringLiteral("約"),
    QStringLiteral("請求"),
    QStringLiteral("会議"),
    QStringLiteral("会議 請求"),
    QStringLiteral("ガイド"),
    QStringLiteral("ｶﾞｲﾄﾞ"),
    QStringLiteral("ガイドブック"),
    QStringLiteral("abc"),
    QStringLiteral("ＡＢＣ商事"),
    QStringLiteral("meeting"),
    QStringLiteral("MEET"),
    QStringLiteral("eting"),
    QStringLiteral("taro@example"),
    QStringLiteral("example.com"),
    QStringLiteral("2024/03"),
    QStringLiteral("04/0"),
    QStringLiteral("10:00"),
    QStringLiteral("サポート"),
    QStringLiteral("かき"),
    QStringLiteral("カキ"),
    QStringLiteral("ッ"),
    QStringLiteral("ツ"),
    QStringLiteral("予約を確認"),
    QStringLiteral("予約　確認"),
    QStringLiteral("\"inside\""),
    QStringLiteral("a\"b"),
    QStringLiteral("\""),
    QStringLiteral("送付 2024/04"),
    QStringLiteral("よろしく"),
    QStringLiteral("水曜日です。よろしく"),
    QStringLiteral("ない言葉"),
    QStringLiteral("z"),
    QStringLiteral("o"),
    QStringLiteral("  "),
    QStringLiteral("のお知らせ"),
    QStringLiteral("ひらがなの"),
    QStringLiteral("friday. 予約 ok"),
    QStringLiteral("予約約"),
};

} // namespace

// fold turns half-width katakana into full width and joins a voiced mark to its kana, turns
// full-width ASCII into ASCII, lowers case and turns tabs, CR and LF into spaces; kana and kanji
// are otherwise left alone, and 'ﾏﾞ' keeps its mark as a separate '゛' because マ has no voiced
// form.
TEST(MailIndexFold, WidthKanaAndCase)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("ｶﾞｲﾄﾞﾌﾞｯｸ"), QStringLiteral("ガイドブック")},
        {QStringLiteral("ﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ ｳﾞ ｧｯｮ"), QStringLiteral("パピプペポ ヴ ァッョ")},
        {QStringLiteral("ﾏﾞ｡｢ｰ｣"), QStringLiteral("マ゛。「ー」")},
        {QStringLiteral("ＡＢＣ　ｘｙｚ１２３＠"), QStringLiteral("abc xyz123@")},
        {QStringLiteral("MiXeD\tCase\r\nÄÖ"), QStringLiteral("mixed case  äö")},
        {QStringLiteral("ひらがなカタカナ漢字"), QStringLiteral("ひらがなカタカナ漢字")},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(MailIndex::fold(in), out) << in.toStdString();
}

TEST_F(MailIndexTest, AnswersAsAScanOfTheSameTexts)
{
    appendAll();
    // update reads every record, and its original where one is kept, into the index; isCurrentFor
    // then confirms that the index matches the file as it is now.
    MailIndex index(indexPath);
    ASSERT_TRUE(index.update(file, &originals).ok());
    EXPECT_TRUE(index.isCurrentFor(file));
    expectSameAsScan(index, kQueries);
    // Not empty by accident: the answers the scan gives too.
    EXPECT_EQ(index.query(QStringLiteral("予約")), (std::vector<int>{5, 1}));
    // A one-character query still finds row 7, whose subject is that single character, besides
    // rows 5 and 1.
    EXPECT_EQ(index.query(QStringLiteral("予")), (std::vector<int>{7, 5, 1}));
    // The half-width query folds to the same form as row 4's text, so it matches there and nowhere
    // else.
    EXPECT_EQ(index.query(QStringLiteral("ｶﾞｲﾄﾞ")), (std::vector<int>{4}));
    EXPECT_EQ(index.query(QStringLiteral("taro@example")), (std::vector<int>{3}));
    // The query matches the date field of the first two rows only.
    EXPECT_EQ(index.query(QStringLiteral("2024/03")), (std::vector<int>{2, 1}));
    // Words never run from one field into the next: "予" is the subject and
    // "約" the body of row 7.
    EXPECT_EQ(index.query(QStringLiteral("予約約")), std::vector<int>{});
}

TEST_F(MailIndexTest, TheWholeTextComesFromTheOriginalWhenKept)
{
    appendAll();
    // The record's body was cut at its field's length; the original holds
    // the rest.
    ASSERT_EQ(file.read(2), store::ReadResult::Ok);
    // The record is copied as it is stored, so that place can be given the record together with
    // the raw message of row 2.
    const QByteArray record = file.buffer().bytes();
    const QByteArray original = "From: billing@example.com\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: text/plain; charset=ISO-2022-JP\r\n\r\n"
                                "\x1b$B$*;YJ'$$4|F|\x1b(B\r\n"; // お支払い期日
    // place runs between beginWork and endWork; created reports whether a new original was made
    // and is not checked here.
    ASSERT_TRUE(originals.beginWork().ok());
    bool created = false;
    ASSERT_TRUE(originals.place(record, original, QString(), created).ok());
    originals.endWork();
    MailIndex index(indexPath);
    ASSERT_TRUE(index.update(file, &originals).ok());
    // These words appear only in the original's body, so a hit on row 2 shows that the index read
    // the original and not only the record.
    EXPECT_EQ(index.query(QStringLiteral("支払い期日")), (std::vector<int>{2}));
    // The record's own words must still be found, and the scan side reads the same original
    // through textOf.
    expectSameAsScan(index, {QStringLiteral("支払"), QStringLiteral("請求")});
}

TEST_F(MailIndexTest, DeletesRemoveTheirMailAndRenumberTheRest)
{
    appendAll();
    MailIndex index(indexPath);
    ASSERT_TRUE(index.update(file, &originals).ok());
    // Whether the index matched the file is taken before the delete and handed to removed.
    const bool current = index.isCurrentFor(file);
    // Records 1 and 2 leave the file and their originals first; removed then drops their entries
    // and moves the later rows down by two, so old row 5 answers as row 3.
    ASSERT_TRUE(originals.removeRecords(file, 1, 2).ok());
    ASSERT_TRUE(index.removed(file, 1, 2, current).ok());
    EXPECT_TRUE(index.isCurrentFor(file));
    EXPECT_EQ(index.query(QStringLiteral("予約")), (std::vector<int>{3}));
    EXPECT_EQ(index.query(QStringLiteral("請求")), std::vector<int>{});
    expectSameAsScan(index, kQueries);
    // The two dropped mails are counted as dead entries.
    EXPECT_EQ(index.deadEntries(), 2);
}

TEST_F(MailIndexTest, ARecordFileChangedBehindItsBackIsMappedAgain)
{
    appendAll();
    MailIndex index(indexPath);
    ASSERT_TRUE(index.update(file, &originals).ok());
    // Another program (or an older version) deleted and added mail without
    // telling the index: a delete in the middle, a record added twice.
    ASSERT_TRUE(file.removeRecords(3, 4).ok());
    // With rows 3 and 4 gone six records remain, so the two copies of the third mail become rows 7
    // and 8, and the third mail itself is no longer in the file.
    append(kMails[2]);
    append(kMails[2]);
    // The index notices that the file no longer matches what it last indexed.
    EXPECT_FALSE(index.isCurrentFor(file));
    ASSERT_TRUE(index.update(file, &originals).ok());
    EXPECT_TRUE(index.isCurrentFor(file));
    expectSameAsScan(index, kQueries);
    EXPECT_EQ(index.query(QStringLiteral("会議の日程")), (std::vector<int>{8, 7}));
    // Appended only: added without mapping the rest again.
    append(kMails[0]);
    ASSERT_TRUE(index.update(file, &originals).ok());
    expectSameAsScan(index, kQueries);
    // A record written over in place: the same length, another text (past
    // the file time's granularity).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The buffer's other fields keep whatever they last held; only the subject is set before row 2
    // is written over.
    file.buffer().setSubject(QStringLiteral("差し替えた件名"));
    ASSERT_TRUE(file.write(2).ok());
    ASSERT_TRUE(index.update(file, &originals).ok());
    // The old subject of row 2 is queried too, so an entry left over for it would show as a
    // difference from the scan.
    expectSameAsScan(index, kQueries + QStringList{QStringLiteral("差し替え"), QStringLiteral("歯科の予約")});
    EXPECT_EQ(index.query(QStringLiteral("差し替え")), (std::vector<int>{2}));
}

TEST_F(MailIndexTest, ADamagedOrForeignIndexFileIsMadeAnew)
{
    // Three ways to spoil the file: filling it with one repeated byte, cutting it to a third, and
    // writing 4 KiB of a fixed byte over every other 4 KiB block from offset 4096.
    const std::pair<const char *, std::function<void(const QString &)>> damages[] = {
        {"garbage", [](const QString &path) { writeAll(path, QByteArray(8192, 'x')); }},
        {"cut short",
         [](const QString &path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             ASSERT_TRUE(f.resize(f.size() / 3));
         }},
        {"pages overwritten",
         [](const QString &path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             for (qint64 at = 4096; at < f.size(); at += 8192) {
                 f.seek(at);
                 f.write(QByteArray(4096, '\x5a'));
             }
         }},
    };
    appendAll();
    for (const auto &[what, damage] : damages) {
        SCOPED_TRACE(what);
        {
            // The scope ends the first index object, so the damage is done to a file that no index
            // holds open.
            MailIndex index(indexPath);
            ASSERT_TRUE(index.update(file, &originals).ok());
        }
        // The index folded into its main file, then damaged.
        damage(indexPath);
        MailIndex index(indexPath);
        Status updated = index.update(file, &originals);
        if (!updated.ok()) // the damage was found on the way: made anew then
            updated = index.update(file, &originals);
        ASSERT_TRUE(updated.ok()) << updated.message().toStdString();
        // The texts are read again for each kind of damage; only the index file is spoiled, and
        // the record file is never touched.
        std::vector<QString> all = texts();
        for (const QString &q : kQueries) {
            Status error;
            std::vector<int> rows = index.query(q, &error);
            if (!error.ok()) { // found damaged by the query: made anew by the next update
                ASSERT_TRUE(index.update(file, &originals).ok());
                rows = index.query(q, &error);
            }
            // Whether the damage was found by update or by a query, the final rows must equal the
            // scan.
            EXPECT_EQ(rows, scanFor(all, q)) << q.toStdString();
        }
    }
}

TEST_F(MailIndexTest, ABackgroundBuildReportsProgressStopsWhenCancelledAndGoesOnLater)
{
    // More than one batch of 1,024.
    for (int i = 0; i < 2500; ++i)
        append(kMails[size_t(i) % std::size(kMails)]);
    // The 2500 records cycle through the eight mails: two full batches of 1024 and 452 left over.
    mail::MailIndexBuild build;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<int, int>> steps;
    bool done = false, wasCancelled = false;
    Status result;
    // The build gets paths rather than the fixture's objects: the index file, the record file and
    // its temp path, and the originals folder.
    const mail::MailIndexBuild::Files files{indexPath, file.path(), file.tempPath(), originals.folder()};
    // Cancelled at the first progress report: the rest is left.
    build.start(
        files,
        [&](int d, int total) {
            // Both callbacks lock m before touching the test's shared variables; cancelling inside
            // the first progress report stops the build after one batch.
            std::lock_guard lock(m);
            steps.emplace_back(d, total);
            build.cancel();
        },
        [&](const Status &s, bool cancelled) {
            // The finish callback records the status and whether the run was cancelled, then sets
            // done and wakes the wait below.
            std::lock_guard lock(m);
            result = s;
            wasCancelled = cancelled;
            done = true;
            cv.notify_all();
        });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
    // wait is still called after the finish callback, so the build's work is over before the index
    // file is opened here.
    build.wait();
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(wasCancelled);
    ASSERT_EQ(steps.size(), 1u);
    // The only report comes after the first batch: 1024 of 2500 done.
    EXPECT_EQ(steps[0], (std::pair<int, int>{1024, 2500}));
    MailIndex index(indexPath);
    // Only the first batch was indexed, so the index is not current for the whole file.
    EXPECT_FALSE(index.isCurrentFor(file));

    // Started again: only the rest is indexed.
    steps.clear();
    // done is reset before the second start; this run is waited for only through build.wait.
    done = false;
    build.start(
        files,
        [&](int d, int total) {
            std::lock_guard lock(m);
            steps.emplace_back(d, total);
        },
        [&](const Status &s, bool) {
            std::lock_guard lock(m);
            result = s;
            done = true;
            cv.notify_all();
        });
    build.wait();
    EXPECT_TRUE(result.ok());
    // The second run starts from the 1024 records already indexed: its total counts only the 2500
    // - 1024 = 1476 left, and the last report says all of them are done.
    EXPECT_EQ(steps.back(), (std::pair<int, int>{1476, 1476}));
    // The index object opened after the first run sees what the second run wrote to the same file.
    EXPECT_TRUE(index.isCurrentFor(file));
    expectSameAsScan(index, kQueries);
}
