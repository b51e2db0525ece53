// Search index benchmark: generates Japanese mails (about 4 KB each, in
// ISO-2022-JP, Shift_JIS and UTF-8 in turn) as the mail check stores them (a
// record and the original), builds the index through the same path as the
// program (texts from the originals), runs random queries of one to three
// words (kanji and kana of 1-3 characters, ASCII words, addresses, date
// fragments) and checks every answer against a plain scan of the same
// folded texts. Prints indexing rate, index size against the text's size,
// query latency (p50/p95/max) and recall.
//
// One record file holds at most 32,767 records (its record numbers are
// signed 16-bit), so that is the most one index is made from.
//
// usage: search_bench [--mails N[,N...]] [--queries N] [--dir FOLDER]
//
// search_bench --prepare FOLDER --mails N [--queries N] only lays out a
// program folder of N such mails and the queries for bench/search_outside.py,
// which times the search through the real window from outside.
#include "benchfolder.h"
#include "core/cp932.h"
#include "core/programfolder.h"
#include "mail/inbox.h"
#include "mail/mailindex.h"
#include "mail/originals.h"
#include "store/recordfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iconv.h>
#include <random>
#include <string_view>
#include <vector>

using namespace norvik;

namespace {

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

QByteArray iconvTo(const char *charset, const QString &text)
{
    // Converts by iconv from UTF-8 into `charset`. The output buffer is twice the UTF-8 size plus
    // 16 bytes. Any conversion error prints the charset and ends the program.
    iconv_t cd = iconv_open(charset, "UTF-8");
    QByteArray in = text.toUtf8();
    QByteArray out(in.size() * 2 + 16, '\0');
    char *inp = in.data();
    char *outp = out.data();
    size_t inLeft = size_t(in.size()), outLeft = size_t(out.size());
    const size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    if (rc != size_t(-1))
        iconv(cd, nullptr, nullptr, &outp, &outLeft);
    iconv_close(cd);
    if (rc == size_t(-1)) {
        std::fprintf(stderr, "cannot encode in %s\n", charset);
        std::exit(1);
    }
    // outLeft is the unused tail of the buffer, so this keeps exactly the bytes written.
    out.truncate(out.size() - qsizetype(outLeft));
    return out;
}

// Text made of the words of a Japanese office mail: kanji compounds drawn
// from the JIS first-level kanji with a skewed frequency, kana runs and
// katakana words, ASCII words and numbers.
class Writer {
public:
    // The seed fixes every word, sentence and address the writer ever gives, so equal seeds give
    // equal mails.
    explicit Writer(unsigned seed)
        : random_(seed)
    {
        // JIS X 0208 first level: Shift_JIS 0x889F..0x9872.
        for (int lead = 0x88; lead <= 0x98; ++lead) {
            for (int trail = 0x40; trail <= 0xFC; ++trail) {
                // Skips 0x7F, which is never a trail byte, and the cells before the first and
                // after the last of the range named above.
                if (trail == 0x7F || (lead == 0x88 && trail < 0x9F) || (lead == 0x98 && trail > 0x72))
                    continue;
                const char bytes[2] = {char(lead), char(trail)};
                const QString c = cp932::decode(QByteArrayView(bytes, 2));
                // Keeps only pairs that decode to one character at or above U+4E00, the start of
                // the CJK unified ideographs, so undefined or unmapped cells are dropped.
                if (c.size() == 1 && c[0].unicode() >= 0x4E00)
                    kanji_ += c;
            }
        }
        // A vocabulary of compounds, used with a Zipf-like frequency.
        for (int i = 0; i < 6000; ++i) {
            QString w;
            // A compound is one kanji, plus a second with chance 7/10, plus a third with chance
            // 2/10, so it has 1 to 3 kanji.
            const int n = 1 + int(pick(10) < 7) + int(pick(10) < 2);
            for (int k = 0; k < n; ++k)
                w += kanji_[skewed(kanji_.size())];
            compounds_.push_back(w);
        }
    }

    // Uniform enough for a benchmark. n must not be zero.
    size_t pick(size_t n) { return size_t(random_() % n); }
    // Index below n, small ones far more often.
    qsizetype skewed(qsizetype n)
    {
        // Cubing a uniform u pushes results toward zero. For n = 6000 and u = 0.5 it gives 0.125 ×
        // 6000 = 750. The min covers u = 1, which would give n.
        const double u = std::uniform_real_distribution<>(0, 1)(random_);
        return std::min(n - 1, qsizetype(std::pow(u, 3.0) * double(n)));
    }

    QString sentence()
    {
        static const QStringList particles = {
            QStringLiteral("の"),         QStringLiteral("に"),         QStringLiteral("を"),
            QStringLiteral("は"),         QStringLiteral("が"),         QStringLiteral("で"),
            QStringLiteral("と"),         QStringLiteral("から"),       QStringLiteral("について"),
            QStringLiteral("します"),     QStringLiteral("しました"),   QStringLiteral("ください"),
            QStringLiteral("でしょうか"), QStringLiteral("いたします"), QStringLiteral("お願い"),
            QStringLiteral("よろしく")};
        static const QStringList katakana = {
            QStringLiteral("メール"),       QStringLiteral("サーバー"),   QStringLiteral("パスワード"),
            QStringLiteral("アドレス"),     QStringLiteral("ファイル"),   QStringLiteral("データ"),
            QStringLiteral("システム"),     QStringLiteral("プログラム"), QStringLiteral("ミーティング"),
            QStringLiteral("スケジュール"), QStringLiteral("キャンセル"), QStringLiteral("チェック")};
        QString s;
        // Each sentence has 4 to 11 words.
        const int words = 4 + int(pick(8));
        for (int i = 0; i < words; ++i) {
            // Out of 20 draws: 0–10 is a vocabulary compound, 11–12 a katakana word, 13 an ASCII
            // word padded with spaces, 14 a number below 1000, and 15–19 nothing but the particle.
            // Every word is followed by a particle.
            const size_t kind = pick(20);
            if (kind < 11)
                s += compounds_[size_t(skewed(qsizetype(compounds_.size())))];
            else if (kind < 13)
                s += katakana[qsizetype(pick(size_t(katakana.size())))];
            else if (kind < 14)
                s += u' ' + QString::fromLatin1(asciiWord()) + u' ';
            else if (kind < 15)
                s += QString::number(pick(1000));
            s += particles[qsizetype(pick(size_t(particles.size())))];
        }
        // One sentence in three ends with CR LF, so bodies contain line breaks.
        s += pick(3) == 0 ? QStringLiteral("。\r\n") : QStringLiteral("。");
        return s;
    }

    const char *asciiWord()
    {
        static const char *words[] = {"meeting", "invoice", "report",   "schedule", "project", "update",  "server",
                                      "mail",    "Tokyo",   "Osaka",    "password", "account", "release", "version",
                                      "office",  "dental",  "booking",  "payment",  "review",  "draft",   "PDF",
                                      "Excel",   "agenda",  "contract", "budget",   "sales",   "support", "login"};
        return words[pick(std::size(words))];
    }

    QString name()
    {
        static const QStringList family = {QStringLiteral("山田"), QStringLiteral("佐藤"), QStringLiteral("鈴木"),
                                           QStringLiteral("高橋"), QStringLiteral("田中"), QStringLiteral("伊藤"),
                                           QStringLiteral("渡辺"), QStringLiteral("中村"), QStringLiteral("小林")};
        return family[qsizetype(pick(size_t(family.size())))];
    }

    QString address(int i) { return QStringLiteral("user%1@%2.example.jp").arg(i % 700).arg(asciiWordLower(i)); }
    static QString asciiWordLower(int i)
    {
        static const char *hosts[] = {"dental", "city", "bank", "shop", "school", "office", "travel"};
        return QString::fromLatin1(hosts[i % 7]);
    }

    // Returns the whole collected kanji string.
    QString kanji() const { return kanji_; }

private:
    // The single random source for pick and skewed. Every call advances it, so the order of calls
    // decides every later result.
    std::mt19937 random_;
    // Every accepted first-level kanji, one character each.
    QString kanji_;
    // 6000 compounds. Low indices are drawn far more often by skewed.
    std::vector<QString> compounds_;
};

// original is the raw mail as received. The strings are the decoded fields written into the
// record.
struct Generated {
    QByteArray original;
    QString subject, from, date, body;
};

Generated makeMail(Writer &w, int i)
{
    Generated g;
    // The first 24 characters of a sentence, with any CR LF inside them removed.
    g.subject = w.sentence().left(24).remove(QStringLiteral("\r\n"));
    const QString sender = w.name();
    const QString address = w.address(int(w.pick(100000)));
    g.from = sender + QStringLiteral(" <") + address + u'>';
    // Built from i alone: month 1+i%12, day 1+(i/12)%28, hour i%24, minute i%60. For example, i =
    // 25 gives 2024/02/03 01:25.
    g.date = QStringLiteral("2024/%1/%2 %3:%4")
                 .arg(1 + i % 12, 2, 10, QChar(u'0'))
                 .arg(1 + (i / 12) % 28, 2, 10, QChar(u'0'))
                 .arg(i % 24, 2, 10, QChar(u'0'))
                 .arg(i % 60, 2, 10, QChar(u'0'));
    // Whole sentences are added until the body reaches at least 1500 characters.
    while (g.body.size() < 1500)
        g.body += w.sentence();
    static const char *charsets[] = {"ISO-2022-JP", "Shift_JIS", "UTF-8"};
    // Charsets rotate with i, and the same charset encodes the body, the subject and the sender
    // name, matching the header labels below.
    const char *charset = charsets[i % 3];
    const QByteArray bodyBytes =
        i % 3 == 0 ? iconvTo("ISO-2022-JP", g.body) : (i % 3 == 1 ? cp932::encode(g.body) : g.body.toUtf8());
    const QByteArray subjectBytes =
        i % 3 == 0 ? iconvTo("ISO-2022-JP", g.subject) : (i % 3 == 1 ? cp932::encode(g.subject) : g.subject.toUtf8());
    const QByteArray fromBytes =
        i % 3 == 0 ? iconvTo("ISO-2022-JP", sender) : (i % 3 == 1 ? cp932::encode(sender) : sender.toUtf8());
    QByteArray m;
    m += "Return-Path: <" + address.toLatin1() + ">\r\n";
    // Name and subject are RFC 2047 encoded words in base64, labelled with this mail's charset.
    m += "From: =?" + QByteArray(charset) + "?B?" + fromBytes.toBase64() + "?= <" + address.toLatin1() + ">\r\n";
    m += "To: me@example.jp\r\n";
    m += "Subject: =?" + QByteArray(charset) + "?B?" + subjectBytes.toBase64() + "?=\r\n";
    // The header date is the same for every mail. Only the record carries the generated date.
    m += "Date: Mon, 1 Apr 2024 10:00:00 +0900\r\n";
    m += "Message-ID: <" + QByteArray::number(i) + "@bench.example.jp>\r\nMIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=" + QByteArray(charset) + "\r\n";
    // ISO-2022-JP output is 7-bit, so it is marked 7bit. Shift_JIS and UTF-8 bodies are marked
    // 8bit.
    m += QByteArray("Content-Transfer-Encoding: ") + (i % 3 == 0 ? "7bit" : "8bit") + "\r\n\r\n";
    m += bodyBytes;
    m += "\r\n";
    g.original = m;
    return g;
}

qint64 folderSize(const QString &path)
{
    qint64 total = 0;
    // Counts hidden files and all subfolders, so any side files of the index are included.
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
}

double percentile(std::vector<double> v, double p)
{
    // The vector is taken by value, so sorting does not reorder the caller's list.
    std::sort(v.begin(), v.end());
    // The index is p·size clamped to the last element, so p = 1.0 gives the maximum. With 1000
    // values, p = 0.95 picks index 950. Empty input gives 0.
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Generates mails first..last-1 into the record file and the originals
// beside it, as a check stores them; the originals' size.
qint64 fill(store::MailFile &file, mail::Originals &originals, Writer &w, int first, int last)
{
    (void)originals.beginWork();
    // The sum of the raw originals' sizes, the baseline for the index size.
    qint64 originalBytes = 0;
    // The record file stays open across all appends and is released once after the loop, matching
    // the beginWork/endWork bracket around the originals.
    file.keepOpen();
    for (int i = first; i < last; ++i) {
        // Mail i depends on i and the writer's state, so filling in two calls continues the same
        // sequence.
        const Generated g = makeMail(w, i);
        file.buffer().setSubject(g.subject);
        file.buffer().setFrom(g.from);
        file.buffer().setDate(g.date);
        file.buffer().setBody(g.body);
        // Filled in by place. It is not used here.
        bool created = false;
        file.buffer().setLineEnd();
        file.buffer().setLiveFlag(1);
        // The original is placed under the finished record's bytes before the record is appended.
        // Any failure ends the program.
        if (Status s = originals.place(file.buffer().bytes(), g.original, QString(), created); !s.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(s.message()));
            std::exit(1);
        }
        if (Status s = file.append(); !s.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(s.message()));
            std::exit(1);
        }
        originalBytes += g.original.size();
    }
    file.release();
    originals.endWork();
    return originalBytes;
}

// Random queries of one to three words taken from the mails' texts (so that
// most have answers), ASCII words, addresses, date fragments and some words
// found nowhere.
std::vector<QString> makeQueries(const std::vector<QByteArray> &texts, Writer &w, int queries)
{
    // A fixed seed, but words also come from the texts and from the shared writer, so the queries
    // depend on both.
    std::mt19937 random(42);
    auto pick = [&](size_t n) { return size_t(random() % n); };
    auto japaneseWord = [&]() -> QString {
        for (;;) {
            // A random mail's text, a random length of 1 to 3, and a random start from 0 to
            // size−length−1.
            const QString text = QString::fromUtf8(texts[pick(texts.size())]);
            const int length = 1 + int(pick(3));
            const qsizetype at = qsizetype(pick(size_t(text.size() - length)));
            const QString word = text.mid(at, length);
            bool ok = true;
            for (QChar c : word)
                ok = ok && c.unicode() >= 0x3041 && !c.isSpace() && c != u'。';
            if (ok)
                return word;
        }
    };
    std::vector<QString> list;
    for (int i = 0; i < queries; ++i) {
        // Each query has 1 word, plus a second with chance 3/10, plus a third with chance 1/10.
        const int words = 1 + int(pick(10) < 3) + int(pick(10) < 1);
        QStringList q;
        for (int k = 0; k < words; ++k) {
            // Out of 20 draws: 0–11 is a Japanese word from a text, 12–14 a 2- to 7-character
            // prefix of an ASCII word, 15–16 a 6- to 25-character prefix of an address, 17–18 a
            // year/month fragment, and 19 存在 followed by a number.
            const size_t kind = pick(20);
            if (kind < 12)
                q << japaneseWord();
            else if (kind < 15)
                q << QString::fromLatin1(w.asciiWord()).left(2 + int(pick(6)));
            else if (kind < 17)
                q << w.address(int(pick(100000))).left(6 + int(pick(20)));
            else if (kind < 19)
                q << QStringLiteral("2024/%1").arg(1 + pick(12), 2, 10, QChar(u'0'));
            else
                q << QStringLiteral("存在") + QString::number(pick(1000));
        }
        // Words are joined by spaces, which wordsOf splits again when the answers are checked.
        list.push_back(q.join(u' '));
    }

    return list;
}

void run(const QString &base, int count, int queries)
{
    // Each mail count gets its own subfolder, emptied first so that every run builds from nothing.
    const QString dir = base + QStringLiteral("/%1").arg(count);
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    store::MailFile file(dir + QStringLiteral("/Jyusin.dat"), dir + QStringLiteral("/Jyusin.tmp"));
    mail::Originals originals(dir + QStringLiteral("/originals"));
    // Seeding with the count makes a run of a given size repeatable.
    Writer w{unsigned(count)};

    QElapsedTimer t;
    t.start();
    const qint64 originalBytes = fill(file, originals, w, 0, count);
    std::printf("\n== %d mails (generated in %.1f s): originals %.1f MB, %.2f KB a mail\n", count, seconds(t),
                double(originalBytes) / 1e6, double(originalBytes) / count / 1024);

    // The index, built as the program builds it.
    const QString indexPath = dir + QStringLiteral("/search/received.sqlite");
    // Wall time and process CPU time are both kept, to tell waiting apart from work.
    double buildSeconds = 0, buildCpu = 0;
    {
        // The index lives in its own block so it is closed before its folder is measured and
        // before it is reopened for the queries.
        mail::MailIndex index(indexPath);
        t.restart();
        const std::clock_t cpu = std::clock();
        if (Status s = index.update(file, &originals); !s.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(s.message()));
            std::exit(1);
        }
        buildSeconds = seconds(t);
        buildCpu = double(std::clock() - cpu) / CLOCKS_PER_SEC;
    }
    // The texts it was made from, for the size and the plain scan.
    std::vector<QByteArray> texts;
    qint64 textBytes = 0;
    t.restart();
    (void)file.scan([&](int, QByteArrayView r) {
        // The same text the index is built from, in UTF-8 so the plain scan can search bytes.
        texts.push_back(mail::MailIndex::textOf(r, &originals).toUtf8());
        textBytes += texts.back().size();
        return true;
    });
    // Extracting the texts is timed alone, giving the reading-and-decoding rate printed next to
    // the build rate.
    const double textSeconds = seconds(t);
    // Everything under search counts toward the size.
    const qint64 indexBytes = folderSize(dir + QStringLiteral("/search"));
    std::printf("index build: %.1f s, %.0f mails/s (processor time %.1f s, %.0f mails/s; reading and decoding the "
                "originals alone: %.0f mails/s)\n",
                buildSeconds, count / buildSeconds, buildCpu, count / buildCpu, count / textSeconds);
    std::printf("index size: %.1f MB = %.2f x the indexed text (%.1f MB UTF-8), %.2f x the originals\n",
                double(indexBytes) / 1e6, double(indexBytes) / double(textBytes), double(textBytes) / 1e6,
                double(indexBytes) / double(originalBytes));

    const std::vector<QString> list = makeQueries(texts, w, queries);

    mail::MailIndex index(indexPath);
    (void)index.query(QStringLiteral("予約")); // opened, as the window has it
    std::vector<double> latency;
    // Single-word latencies by word length. Slot 3 holds three or more characters.
    std::vector<double> byLength[4];
    qint64 expected = 0, found = 0, extra = 0, withAnswers = 0, answers = 0;
    for (const QString &q : list) {
        t.restart();
        const std::vector<int> rows = index.query(q);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        latency.push_back(ms);
        // Splitting the query as the index does means the scan looks for the very same words.
        const QStringList words = mail::MailIndex::wordsOf(q);
        if (words.size() == 1)
            byLength[std::min<qsizetype>(3, words[0].size())].push_back(ms);
        // The plain scan of the same texts.
        std::vector<QByteArray> needles;
        for (const QString &word : words)
            needles.push_back(word.toUtf8());
        std::vector<int> scanned;
        // Walking from the last text to the first gives record numbers i+1 in descending order.
        // set_intersection with std::greater needs both ranges in that order, so the index's rows
        // must come in descending order too.
        for (int i = int(texts.size()) - 1; i >= 0; --i) {
            const QByteArray &text = texts[size_t(i)];
            bool all = true;
            for (const QByteArray &n : needles) {
                // A text matches only if every word occurs in it as a byte substring.
                if (!memmem(text.constData(), size_t(text.size()), n.constData(), size_t(n.size()))) {
                    all = false;
                    break;
                }
            }
            if (all)
                scanned.push_back(i + 1);
        }
        expected += qint64(scanned.size());
        withAnswers += scanned.empty() ? 0 : 1;
        answers += qint64(rows.size());
        std::vector<int> common;
        std::set_intersection(rows.begin(), rows.end(), scanned.begin(), scanned.end(), std::back_inserter(common),
                              std::greater<int>());
        found += qint64(common.size());
        // Rows the index gave that the scan did not.
        extra += qint64(rows.size() - common.size());
    }
    std::printf("queries: %d (%lld with answers, %.0f rows an answer on average)\n", queries,
                static_cast<long long>(withAnswers), double(answers) / queries);
    std::printf("latency: p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", percentile(latency, 0.5), percentile(latency, 0.95),
                percentile(latency, 1.0));
    for (int n = 1; n <= 3; ++n) {
        if (!byLength[n].empty())
            std::printf("  one word of %d%s characters: p50 %.2f ms, p95 %.2f ms (%zu queries)\n", n,
                        n == 3 ? " or more" : "", percentile(byLength[n], 0.5), percentile(byLength[n], 0.95),
                        byLength[n].size());
    }
    // Recall is found / expected. With no expected rows at all, it counts as 100 %.
    std::printf("recall against the plain scan: %lld of %lld rows (%.2f %%), %lld rows the scan does not give\n",
                static_cast<long long>(found), static_cast<long long>(expected),
                expected ? 100.0 * double(found) / double(expected) : 100.0, static_cast<long long>(extra));

    // Updating after a check that stored 1,000 more mails.
    if (count + 1000 <= store::kMaxRecordNumber) {
        // Mails count to count+999 continue the same writer, and update then adds only them to the
        // existing index.
        fill(file, originals, w, count, count + 1000);
        t.restart();
        if (Status s = index.update(file, &originals); !s.ok())
            std::fprintf(stderr, "%s\n", qPrintable(s.message()));
        // Seconds for 1000 mails × 1000 gives ms, ÷ 1000 gives ms per mail. For example, 2.5 s
        // means 2.5 ms a mail.
        std::printf("adding 1,000 new mails to the index: %.2f s (%.1f ms a mail)\n", seconds(t),
                    seconds(t) * 1000 / 1000);
    }
}

// Lays out a program folder for bench/search_outside.py: `count` mails in
// the received-mail file with their originals, and `queries` queries, one a
// line, in queries.txt beside it.
int prepare(const QString &dir, int count, int queries)
{
    // The record, temp and originals paths come from the program folder's layout, so the program
    // opens these mails as its own.
    bench::writeProgramFolder(dir);
    const mail::Inbox::Files files = mail::Inbox::filesOf(ProgramFolder(dir));
    store::MailFile file(files.records, files.temp);
    mail::Originals originals(files.originals);
    Writer w{unsigned(count)};
    // The same seed and count as a run of that size, so the mails match what run would generate.
    fill(file, originals, w, 0, count);
    std::vector<QByteArray> texts;
    (void)file.scan([&](int, QByteArrayView r) {
        texts.push_back(mail::MailIndex::textOf(r, &originals).toUtf8());
        return true;
    });
    QFile out(dir + QStringLiteral("/queries.txt"));
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    // One query per line, in UTF-8.
    for (const QString &q : makeQueries(texts, w, queries))
        out.write(q.toUtf8() + '\n');
    // 0 only when the query file was opened and flushed.
    return out.flush() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // By default, 10,000 mails and the largest number one record file allows.
    std::vector<int> counts{10000, store::kMaxRecordNumber};
    int queries = 1000;
    QString dir, prepareDir;
    const QStringList args = app.arguments();
    // Options are read as flag–value pairs. An unknown flag skips its value, and a last flag
    // without a value is ignored.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--mails")) {
            counts.clear();
            for (const QString &n : args[i + 1].split(u','))
                counts.push_back(std::min(n.toInt(), store::kMaxRecordNumber));
        } else if (args[i] == QStringLiteral("--queries")) {
            queries = args[i + 1].toInt();
        } else if (args[i] == QStringLiteral("--dir")) {
            dir = args[i + 1];
        } else if (args[i] == QStringLiteral("--prepare")) {
            prepareDir = args[i + 1];
        }
    }
    if (!prepareDir.isEmpty())
        return prepare(prepareDir, counts.front(), queries);
    QTemporaryDir temp;
    // Without --dir, every run goes into the temporary folder, which is removed when temp is
    // destroyed as main returns.
    const QString base = dir.isEmpty() ? temp.path() : dir;
    for (const int count : counts)
        run(base, count, queries);
    return 0;
}
