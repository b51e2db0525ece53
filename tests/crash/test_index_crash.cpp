// The search index built by a process of its own (index_driver), killed
// (SIGKILL) at moments chosen from what it reports: before its first batch
// is committed, right after a batch, a little later inside the next one, and
// after the last. Afterwards the index must be usable: once brought up to
// date it answers as a plain scan of the same texts, and the batches already
// committed are not indexed again.
#include "mail/mailindex.h"
#include "mail/originals.h"
#include "store/recordfile.h"
#include "support/tempdir.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

using namespace norvik;
using namespace norvik::testing;
using mail::MailIndex;

namespace {

constexpr int kRecords = 3000; // three batches of 1,024 (the last one short)
constexpr int kBatch = 1024;

// Each query is compared with scanFor over the same texts; "請求書 17" needs both words in one text,
// and "2024/05" relies on the zero-padded month written in SetUpTestSuite. "ガイド" is full-width
// while the records hold "ｶﾞｲﾄﾞ", so the two sides agree only through whatever wordsOf and textOf
// do with both forms.
const QStringList kQueries = {QStringLiteral("予約"),   QStringLiteral("会"),      QStringLiteral("請求書 17"),
                              QStringLiteral("user3@"), QStringLiteral("2024/05"), QStringLiteral("ガイド")};

struct Moment {
    const char *name;
    int lines;   // progress lines seen before
    int delayMs; // then waited this long
};

const Moment kMoments[] = {
    {"at once", 0, 0},
    {"while the first batch is under way", 0, 30},
    {"right after the first batch", 1, 0},
    {"inside the second batch", 1, 15},
    {"later in the second batch", 1, 60},
    {"inside the last batch", 2, 10},
    {"after the last batch, before the file's state is kept", 3, 0},
};

void PrintTo(const Moment &m, std::ostream *os)
{
    *os << m.name;
}

// The reference answer: 1-based row numbers, newest first, of every text that contains each word
// of the query, so texts[0] is row 1. A query that yields no words matches every row.
std::vector<int> scanFor(const std::vector<QString> &texts, const QString &query)
{
    const QStringList words = MailIndex::wordsOf(query);
    std::vector<int> rows;
    // Walking backwards gives the descending order that index.query is compared against with
    // EXPECT_EQ.
    for (int i = int(texts.size()) - 1; i >= 0; --i) {
        if (std::all_of(words.begin(), words.end(), [&](const QString &w) { return texts[size_t(i)].contains(w); }))
            rows.push_back(i + 1);
    }
    return rows;
}

class IndexCrashTest : public ::testing::TestWithParam<Moment> {
protected:
    // Builds the 3000-record file once for all moments; each test only reads it and builds its own
    // index in its own scratch folder.
    static void SetUpTestSuite()
    {
        folder = new TempDir;
        store::MailFile file(folder->file(QStringLiteral("Jyusin.dat")), folder->file(QStringLiteral("Jyusin.tmp")));
        const QStringList words = {QStringLiteral("歯科の予約"), QStringLiteral("請求書"),   QStringLiteral("会議"),
                                   QStringLiteral("ｶﾞｲﾄﾞ"),      QStringLiteral("お知らせ"), QStringLiteral("見積")};
        file.keepOpen();
        for (int i = 0; i < kRecords; ++i) {
            // Subject is word i%6 plus i%31, e.g. i=37 gives "請求書6".
            file.buffer().setSubject(words[i % words.size()] + QString::number(i % 31));
            file.buffer().setFrom(QStringLiteral("user%1@example.jp").arg(i % 97));
            // Month is 1 + i%12, padded to two digits, e.g. i=4 gives "2024/05/01".
            file.buffer().setDate(QStringLiteral("2024/%1/01").arg(1 + i % 12, 2, 10, QChar(u'0')));
            // Since 7 ≡ 1 (mod 6), the body's first word is the subject's word; the second changes
            // every five records, e.g. i=12 gives words[0] then words[2].
            file.buffer().setBody(words[(i * 7) % words.size()] + QStringLiteral("について。") +
                                  words[(i / 5) % words.size()]);
            ASSERT_TRUE(file.append().ok());
        }
        file.release();
        // texts[k] is textOf record k in file order, so it lines up with row k+1 in scanFor.
        texts = new std::vector<QString>;
        ASSERT_TRUE(file.scan([](int, QByteArrayView r) {
                            texts->push_back(MailIndex::textOf(r, nullptr));
                            return true;
                        })
                        .ok());
    }
    static void TearDownTestSuite()
    {
        delete folder;
        delete texts;
    }

    static inline TempDir *folder = nullptr;
    static inline std::vector<QString> *texts = nullptr;
};

TEST_P(IndexCrashTest, AKilledBuildLeavesAnIndexThatIsCompletedAndAnswersAsAScan)
{
    const Moment &m = GetParam();
    TempDir scratch;
    const QString indexPath = scratch.file(QStringLiteral("search/received.sqlite"));
    const QString records = folder->file(QStringLiteral("Jyusin.dat"));

    QProcess driver;
    driver.start(QStringLiteral(NORVIK_INDEX_DRIVER), {records, indexPath});
    ASSERT_TRUE(driver.waitForStarted());
    int lines = 0;
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    // Reads output until enough progress lines are seen, the driver exits, or 120 s pass.
    while (lines < m.lines && driver.state() == QProcess::Running && waited.elapsed() < 120000) {
        driver.waitForReadyRead(20);
        out += driver.readAllStandardOutput();
        lines = int(out.count("indexed "));
    }
    if (m.delayMs > 0)
        QThread::msleep(m.delayMs);
    driver.kill();
    driver.waitForFinished();
    out += driver.readAllStandardOutput();
    // Counted again after the kill, so a line written just before it still counts; capped at 3
    // because only three batches exist.
    const int committed = std::min(int(out.count("indexed ")), 3);

    // Brought up to date: only what was not committed is indexed again.
    const store::MailFile file(records, folder->file(QStringLiteral("Jyusin.tmp")));
    MailIndex index(indexPath);
    int remaining = -1;
    // remaining stays -1 unless the progress callback runs; the callback keeps its total argument,
    // the number still to index.
    ASSERT_TRUE(index.update(file, nullptr, [&](int, int total) { remaining = total; }).ok());
    // With one batch committed, 3000 − 1024 = 1976 records are expected to remain; two batches
    // leave 952. With none counted, no number is expected, since the kill may have landed after an
    // uncounted commit.
    if (committed > 0 && committed < 3) {
        EXPECT_EQ(remaining, kRecords - committed * kBatch) << out.toStdString();
    } else if (committed == 3) {
        EXPECT_EQ(remaining, -1) << "nothing left to index";
    }
    EXPECT_TRUE(index.isCurrentFor(file));
    for (const QString &q : kQueries)
        EXPECT_EQ(index.query(q), scanFor(*texts, q)) << q.toStdString();
    // Keeps the equality checks from passing with both sides empty.
    EXPECT_FALSE(index.query(QStringLiteral("予約")).empty());
}

INSTANTIATE_TEST_SUITE_P(Moments, IndexCrashTest, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<Moment> &moment) {
                             QString name = QString::fromLatin1(moment.param.name);
                             QString out;
                             for (const QString &w : name.split(u' ', Qt::SkipEmptyParts))
                                 out += w.left(1).toUpper() + w.mid(1);
                             // Apostrophe and comma are removed so every name is letters only,
                             // e.g. "AfterTheLastBatchBeforeTheFilesStateIsKept".
                             out.remove(u'\'');
                             out.remove(u',');
                             return out.toStdString();
                         });

} // namespace
