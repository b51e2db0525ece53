// Exporting received mail: .eml files and one mbox file, from the originals
// kept beside the record file or, without one, from the record.
#include "core/worklock.h"
#include "mail/inbox.h"
#include "mail/mailexport.h"
#include "mail/originals.h"
#include "store/recordfile.h"
#include "support/tempdir.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace norvik;
using namespace norvik::testing;
using mail::MailExport;

namespace {

QByteArray recordOf(const QString &subject, const QString &from, const QString &date, const QString &body)
{
    store::MailRecord r;
    r.setSubject(subject);
    r.setFrom(from);
    r.setDate(date);
    r.setBody(body);
    r.setLineEnd();
    r.setLiveFlag(1);
    return r.bytes();
}

QByteArray lf(QByteArray crlf)
{
    return crlf.replace("\r\n", "\n");
}

// The file names in a folder, hidden ones too.
QStringList entries(const QString &folder)
{
    // Sorted by name, so the list comparisons below depend on that order; hidden files are
    // included so that any hidden file left beside the targets would show up and fail those
    // comparisons.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Python's reading of an mbox file (tests/mail/read_mbox.py).
QJsonArray pythonMbox(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral(NORVIK_PYTHON), {QStringLiteral(NORVIK_TESTS_DIR "/mail/read_mbox.py"), path});
    // A timeout after 30 s or a nonzero exit records a failure but still returns an empty array,
    // so the size assertions that follow fail instead of the test indexing into nothing.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "read_mbox.py failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    // The script's output is one JSON array with one object per message in file order, carrying
    // fields such as fromLine, hex, subject, from, text and defects that the tests read.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// Files larger than `bytes` can not be written while it lives (EFBIG, as a
// disk that takes no more would refuse them).
class FileSizeLimit {
public:
    // Ignores SIGXFSZ first: if a process goes past RLIMIT_FSIZE while that signal keeps its
    // default action, the process is killed. With the signal ignored, the write fails with EFBIG,
    // which the exporter has to report.
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Only the soft limit is lowered and the hard limit is copied unchanged, so the destructor
        // can raise the soft limit back to the value saved in old_.
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

class MailExportTest : public ::testing::Test {
protected:
    // Members are built in declaration order: dir, file, work, inbox, exporter, out. The inbox
    // therefore gets the record file's path, its temp path and the originals folder, and the
    // exporter reads everything through that inbox.
    MailExportTest()
        : file(dir.file(QStringLiteral("zpxdata2.data")), dir.file(QStringLiteral("ZPXDATA2.TMP")))
        , inbox({file.path(), file.tempPath(), dir.file(QStringLiteral("originals")), QString()}, work)
        , exporter(inbox)
    {
        // The folders are made after the members are built. The originals folder must exist before
        // add writes an original into it, and out is the target of every export.
        QDir(dir.path()).mkpath(QStringLiteral("originals"));
        QDir(dir.path()).mkpath(QStringLiteral("out"));
    }

    // Appends a record, and its original when `original` is not empty.
    QByteArray add(const QString &subject, const QString &from, const QString &date, const QString &body,
                   const QByteArray &original = {})
    {
        // The returned bytes are the ones Originals::nameFor uses later, so callers can compute
        // the original's path or pass the record to MailExport again.
        const QByteArray record = recordOf(subject, from, date, body);
        // Resetting the buffer first means append writes only this record, not bytes that an
        // earlier add left in the buffer.
        file.buffer() = store::MailRecord();
        std::copy(record.cbegin(), record.cend(), file.buffer().data());
        EXPECT_TRUE(file.append().ok());
        // Without an original the exporter has to build the message from the record. The
        // fromRecord count in the results counts these messages.
        if (!original.isEmpty())
            writeAll(originalPath(record), original);
        return record;
    }
    QString originalPath(const QByteArray &record) const
    {
        // The original's name comes from the record bytes, so a test can place a file, or a
        // blocking folder, at exactly the path the inbox looks for.
        return dir.file(QStringLiteral("originals/") + mail::Originals::nameFor(record));
    }

    TempDir dir;
    store::MailFile file;
    WorkLock work;
    mail::Inbox inbox;
    MailExport exporter;
    QString out = dir.file(QStringLiteral("out"));
};

// The body has lines starting From and a space, already quoted >From and >>From lines, and lines
// starting From: and Fromage. The mbox test expects each From-and-space line to gain exactly one
// more >, and the From: line to stay as it is.
const QByteArray kOriginalA = "Return-Path: <bounce@example.jp>\r\n"
                              "From: =?UTF-8?B?5bGx55Sw?= <yamada@example.jp>\r\n"
                              "Subject: =?UTF-8?B?6KaL56mN44KC44KK?=\r\n"
                              "Date: Tue, 02 Jan 2024 03:04:05 +0900\r\n"
                              "\r\n"
                              "From here the quote begins.\r\n"
                              ">From there it was quoted once.\r\n"
                              ">>From everywhere twice.\r\n"
                              "From: is not the start of a message\r\n"
                              "Fromage\r\n"
                              "last line\r\n";
// It has no Return-Path, so its mbox From line must take the address from the From header. Its
// body bytes, in an escape-based charset, must come out unchanged.
const QByteArray kOriginalB = "From: \"Sato\" <sato@example.jp>\r\n"
                              "Subject: hello\r\n"
                              "Date: Wed, 03 Jan 2024 10:00:00 +0000\r\n"
                              "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
                              "\r\n"
                              "\x1b$B$3$s$K$A$O\x1b(B\r\n";

TEST_F(MailExportTest, EmlFilesAreTheOriginalsByteForByteAndNeverReplaceAFile)
{
    const QByteArray a = add(QStringLiteral("見積もり"), QStringLiteral("山田 <yamada@example.jp>"),
                             QStringLiteral("Tue, 02 Jan 2024 03:04:05 +0900"), QStringLiteral("本文A"), kOriginalA);
    // The same date and subject: the second file gets a number.
    const QByteArray b = add(QStringLiteral("見積もり"), QStringLiteral("sato@example.jp"),
                             QStringLiteral("Tue, 02 Jan 2024 03:04:05 +0900"), QStringLiteral("本文B"), kOriginalB);
    // A name already taken in the folder is left alone.
    const QByteArray c = add(QStringLiteral("古いメール"), QStringLiteral("old@example.jp"),
                             QStringLiteral("Mon, 01 Jan 2024 00:00:00 +0000"), QStringLiteral("記録だけ"));
    // The name that c's message would get is already taken. toEmlFiles must leave this file's
    // content alone and write c's message under the next numbered name.
    writeAll(out + QStringLiteral("/2024-01-01 0000 古いメール.eml"), "kept");

    const mail::ExportResult r = exporter.toEmlFiles(exporter.all(), out);
    EXPECT_EQ(r.written, 3);
    // Only c was added without an original, so exactly one message is built from its record.
    EXPECT_EQ(r.fromRecord, 1);
    EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(u'\n').toStdString();
    EXPECT_FALSE(r.stopped);
    // Each name is the Date header's year-month-day and hour-minute in its own zone, not UTC,
    // followed by the subject; a +0900 time at 03:04 gives 0304. A taken name gets (2), then (3),
    // and so on.
    EXPECT_EQ(entries(out), (QStringList{QStringLiteral("2024-01-01 0000 古いメール (2).eml"),
                                         QStringLiteral("2024-01-01 0000 古いメール.eml"),
                                         QStringLiteral("2024-01-02 0304 見積もり (2).eml"),
                                         QStringLiteral("2024-01-02 0304 見積もり.eml")}));
    EXPECT_EQ(readAll(out + QStringLiteral("/2024-01-02 0304 見積もり.eml")), kOriginalA);
    EXPECT_EQ(readAll(out + QStringLiteral("/2024-01-02 0304 見積もり (2).eml")), kOriginalB);
    EXPECT_EQ(readAll(out + QStringLiteral("/2024-01-01 0000 古いメール.eml")), "kept");
    // c's message has no original, so the file holds the bytes that messageFromRecord builds from
    // the record.
    EXPECT_EQ(readAll(out + QStringLiteral("/2024-01-01 0000 古いメール (2).eml")), MailExport::messageFromRecord(c));
    EXPECT_EQ(r.files.size(), 3);

    // One record again: a third name.
    const mail::ExportResult again = exporter.toEmlFiles(MailExport::one(a), out);
    EXPECT_EQ(again.written, 1);
    EXPECT_EQ(again.files, QStringList{out + QStringLiteral("/2024-01-02 0304 見積もり (3).eml")});
    EXPECT_EQ(readAll(again.files.value(0)), kOriginalA);
    Q_UNUSED(b);
}

TEST_F(MailExportTest, FileNamesAreSafeForAnyFolder)
{
    const QString date = QStringLiteral("Tue, 02 Jan 2024 03:04:05 +0900 (JST)");
    const struct {
        QString subject;
        QString date;
        QString name;
    } cases[] = {
        {QStringLiteral("請求書 11/30"), date, QStringLiteral("2024-01-02 0304 請求書 11_30.eml")},
        {QStringLiteral("..\\..\\etc"), QStringLiteral("不明な日付"), QStringLiteral("etc.eml")},
        {QStringLiteral(".hidden"), QString(), QStringLiteral("hidden.eml")},
        {QStringLiteral("a\tb\x01") + QChar(0x202E) + QStringLiteral("c"), QString(), QStringLiteral("a_b_〓c.eml")},
        {QStringLiteral("  "), QString(), QStringLiteral("件名なし.eml")},
        {QStringLiteral("絵文字😀〜"), QString(), QStringLiteral("絵文字〓～.eml")},
    };
    // Expected rules, traced: / becomes _; dots and backslashes of a path are dropped, leaving
    // etc; an unparseable or empty date gives no prefix; a leading dot is removed; tab and control
    // characters become _; U+202E and the emoji become 〓; 〜 becomes its full-width form ～; a blank
    // subject gives 件名なし.
    for (const auto &c : cases) {
        const QString name = MailExport::emlFileName(recordOf(c.subject, {}, c.date, {}));
        EXPECT_EQ(name, c.name) << c.subject.toStdString();
    }
    // A long subject is cut, the extension kept.
    const QString longName = MailExport::emlFileName(recordOf(QString(100, QChar(u'長')), {}, date, {}));
    EXPECT_TRUE(longName.endsWith(QStringLiteral(".eml")));
    EXPECT_LE(longName.toUtf8().size(), 200);
}

TEST_F(MailExportTest, MboxReadsBackInPythonAsTheOriginals)
{
    add(QStringLiteral("見積もり"), QStringLiteral("山田 <yamada@example.jp>"),
        QStringLiteral("Tue, 02 Jan 2024 03:04:05 +0900"), QStringLiteral("本文A"), kOriginalA);
    // An empty date string, and this message is the second record appended.
    add(QStringLiteral("消した"), QStringLiteral("x@example.jp"), QString(), QStringLiteral("消した本文"));
    // Record 2 is the message just added. With its live flag at 0 it is left out of the export,
    // which is why four adds give three written messages.
    ASSERT_TRUE(file.setLiveFlags(2, 2, 0).ok());
    add(QStringLiteral("hello"), QStringLiteral("Sato <sato@example.jp>"),
        QStringLiteral("Wed, 03 Jan 2024 10:00:00 +0000"), QStringLiteral("x"), kOriginalB);
    // Without an original: made from the record, read by Python as sent.
    add(QStringLiteral("記録から"), QStringLiteral("鈴木 花子 <suzuki@example.jp>"), QStringLiteral("壊れた日付"),
        QStringLiteral("一行目\r\nFrom 二行目\r\n"));

    const QString path = dir.file(QStringLiteral("out/all.mbox"));
    // An existing target is replaced as a whole; the check below also requires that nothing else
    // is left beside it.
    writeAll(path, "the old file");
    const mail::ExportResult r = exporter.toMbox(exporter.all(), path);
    EXPECT_EQ(r.written, 3);
    EXPECT_EQ(r.fromRecord, 1);
    EXPECT_TRUE(r.failures.isEmpty()) << r.failures.join(u'\n').toStdString();
    EXPECT_EQ(entries(out), QStringList{QStringLiteral("all.mbox")});

    const QByteArray mbox = readAll(path);
    // CR LF line ends from the originals are turned into LF in the mbox file.
    EXPECT_FALSE(mbox.contains('\r'));
    EXPECT_TRUE(mbox.contains("\n>From here the quote begins.\n>>From there it was quoted once.\n"
                              ">>>From everywhere twice.\nFrom: is not"));

    const QJsonArray messages = pythonMbox(path);
    ASSERT_EQ(messages.size(), 3);
    // The From line uses the Return-Path address and the Date converted to UTC, which moves the
    // +0900 clock time back nine hours into the previous day. The day of the month is padded with
    // a space, asctime style.
    EXPECT_EQ(messages[0][u"fromLine"].toString(), QStringLiteral("From bounce@example.jp Mon Jan  1 18:04:05 2024"));
    // Apart from its From line, the message read back is the original with LF line ends: the
    // reader undoes the quoting that was added on write.
    EXPECT_EQ(QByteArray::fromHex(messages[0][u"hex"].toString().toLatin1()), lf(kOriginalA));
    EXPECT_EQ(messages[1][u"fromLine"].toString(), QStringLiteral("From sato@example.jp Wed Jan  3 10:00:00 2024"));
    EXPECT_EQ(QByteArray::fromHex(messages[1][u"hex"].toString().toLatin1()), lf(kOriginalB));

    const QJsonValue made = messages[2];
    // The record's date can't be parsed, so only the address part of the From line is checked, not
    // the time that follows it.
    EXPECT_TRUE(made[u"fromLine"].toString().startsWith(QStringLiteral("From suzuki@example.jp ")));
    EXPECT_EQ(made[u"subject"].toString(), QStringLiteral("記録から"));
    EXPECT_EQ(made[u"from"].toString(), QStringLiteral("鈴木 花子 <suzuki@example.jp>"));
    EXPECT_EQ(made[u"text"].toString(), QStringLiteral("一行目\nFrom 二行目\n"));
    EXPECT_EQ(made[u"defects"].toInt(), 0);
    EXPECT_EQ(QByteArray::fromHex(made[u"hex"].toString().toLatin1()),
              lf(MailExport::messageFromRecord(
                  recordOf(QStringLiteral("記録から"), QStringLiteral("鈴木 花子 <suzuki@example.jp>"),
                           QStringLiteral("壊れた日付"), QStringLiteral("一行目\r\nFrom 二行目\r\n")))));
}

TEST_F(MailExportTest, AFailedWriteLeavesTheTargetAsItWasAndNothingBeside)
{
    add(QStringLiteral("small"), QStringLiteral("a@example.jp"), QString(), QStringLiteral("x"), kOriginalB);
    // 64 KiB of z makes this message larger than the 16 KiB limit set below, while the small
    // message fits under it.
    add(QStringLiteral("large"), QStringLiteral("b@example.jp"), QString(), QStringLiteral("y"),
        kOriginalB + QByteArray(64 * 1024, 'z') + "\r\n");
    const QString mboxPath = dir.file(QStringLiteral("out/all.mbox"));
    const QString newPath = dir.file(QStringLiteral("out/new.mbox"));
    writeAll(mboxPath, "the old file");

    // From here to the end of the test, no file may grow past 16 KiB, so an mbox holding both
    // messages can't be written.
    FileSizeLimit limit(16 * 1024);
    mail::ExportResult r = exporter.toMbox(exporter.all(), mboxPath);
    // An mbox export is all or nothing: one failed write counts nothing as written and stops the
    // export.
    EXPECT_EQ(r.written, 0);
    EXPECT_TRUE(r.stopped);
    ASSERT_EQ(r.failures.size(), 1);
    // The failure text has to name the target in native separators and give the system's text for
    // EFBIG.
    EXPECT_TRUE(r.failures[0].contains(QDir::toNativeSeparators(mboxPath)));
    EXPECT_TRUE(r.failures[0].contains(QString::fromLocal8Bit(std::strerror(EFBIG))));
    // After the failed write the existing target still holds its old bytes.
    EXPECT_EQ(readAll(mboxPath), "the old file");

    r = exporter.toMbox(exporter.all(), newPath);
    EXPECT_EQ(r.written, 0);
    // A target that didn't exist before is not created by a failed export.
    EXPECT_FALSE(QFileInfo::exists(newPath));

    // .eml: the large message fails, the other is written.
    r = exporter.toEmlFiles(exporter.all(), out);
    EXPECT_EQ(r.written, 1);
    EXPECT_FALSE(r.stopped);
    ASSERT_EQ(r.failures.size(), 1);
    EXPECT_TRUE(r.failures[0].contains(QStringLiteral("large.eml")));
    // all.mbox is still in out from the earlier steps, and no partly written large.eml is left.
    EXPECT_EQ(entries(out), (QStringList{QStringLiteral("all.mbox"), QStringLiteral("small.eml")}));
}

TEST_F(MailExportTest, AnUnreadableOriginalFailsItsMessageOnly)
{
    const QByteArray broken =
        add(QStringLiteral("broken"), QStringLiteral("a@example.jp"), QString(), QStringLiteral("x"));
    // A folder where the original should be: it exists and can not be read.
    QDir().mkpath(originalPath(broken));
    add(QStringLiteral("fine"), QStringLiteral("b@example.jp"), QString(), QStringLiteral("y"), kOriginalB);

    const mail::ExportResult r = exporter.toEmlFiles(exporter.all(), out);
    EXPECT_EQ(r.written, 1);
    // An original that exists but can't be read fails its message; the exporter does not fall back
    // to the record, so fromRecord stays 0.
    EXPECT_EQ(r.fromRecord, 0);
    ASSERT_EQ(r.failures.size(), 1);
    EXPECT_TRUE(r.failures[0].contains(QDir::toNativeSeparators(originalPath(broken))));
    EXPECT_EQ(entries(out), QStringList{QStringLiteral("fine.eml")});

    const mail::ExportResult m = exporter.toMbox(exporter.all(), dir.file(QStringLiteral("out/x.mbox")));
    // In an mbox export an unreadable original fails only its own message and does not stop the
    // export, unlike the failed write above; the other message is still written.
    EXPECT_EQ(m.written, 1);
    EXPECT_EQ(m.failures.size(), 1);
    EXPECT_EQ(pythonMbox(dir.file(QStringLiteral("out/x.mbox"))).size(), 1);
}

} // namespace
