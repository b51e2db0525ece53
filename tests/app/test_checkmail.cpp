// A mail check started from the receive key, against a real Dovecot.
#include "app/mainform.h"
#include "app/program.h"
#include "mail/account.h"
#include "mail/mimebuild.h"
#include "mail/originals.h"
#include "reader/tyakuform.h"
#include "settings/idpassform.h"
#include "settings/optionform.h"
#include "settings/setform.h"
#include "store/recordfile.h"
#include "support/dovecot.h"
#include "support/fakes.h"
#include "support/serverprocess.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::testing;

namespace {

QByteArray message(const QString &subject, const QString &body)
{
    QByteArray raw;
    QStringList recipients;
    const Status s = mail::buildMessage(
        {QStringLiteral("alice@example.jp"), QStringLiteral("山田 <yamada@example.jp>"), subject, body, QString()}, raw,
        recipients);
    EXPECT_TRUE(s.ok()) << s.message().toStdString();
    return raw;
}

class CheckMailTest : public ::testing::Test, public ProgramFixtureBase {};

} // namespace

// Both messages are on the server before the program starts; the one added second, subject 二通目,
// arrives second and later becomes record 2 of the received-mail file, which is why the later
// read(2) expects that subject.
TEST_F(CheckMailTest, ReceiveKeyStoresTheMessagesAndShowsTheCount)
{
    Dovecot dovecot;
    ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"))) << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("一通目"), QStringLiteral("本文1"))))
        << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("二通目"), QStringLiteral("本文2"))))
        << dovecot.error().toStdString();
    // Points the program's server list at the port the local server took, with APOP=1 on its own
    // CRLF line; no account file is written, so start-up must show the account dialog that the
    // next lines fill in.
    writeAll(path(QStringLiteral("zorpex.ini")),
             QStringLiteral("POP3=127.0.0.1:%1\r\nAPOP=1\r\n").arg(dovecot.port()).toLatin1());

    // The server list exists, so start-up returns 0 without showing OptionForm and only IdPassForm
    // is expected on screen.
    Program p(options());
    ASSERT_EQ(p.start(), 0);
    EXPECT_EQ(findWindow<OptionForm>(p, u"OptionForm"), nullptr);
    // The account, typed into the dialog that start-up showed.
    IdPassForm *account = findWindow<IdPassForm>(p, u"IdPassForm");
    ASSERT_NE(account, nullptr);
    // The id and password go into the dialog's boxes, and Check1 is ticked before OK; the
    // information box checked further down is the only message box this sign-in may raise.
    account->setBoxes(QStringLiteral("alice"), QStringLiteral("secret1"));
    account->findChild<QCheckBox *>(QStringLiteral("Check1"))->setChecked(true);
    QTest::mouseClick(account->findChild<QPushButton *>(QStringLiteral("OKCommand")), Qt::LeftButton);
    // Auto-show is switched on before the check, so the received-mail window is expected to open
    // by itself once the check has stored mail.
    loadWindow<SetForm>(p, u"SetForm")->autoShowBox()->setChecked(true);

    // Image4 is the receive key; the click runs the whole check before it returns, as every
    // expectation below reads the finished result without waiting.
    QTest::mouseClick(mainWindow(p)->findChild<QWidget *>(QStringLiteral("Image4")), Qt::LeftButton);

    // Two new mails and two in total; the status box still holds the checking text after the check
    // ends, and isChecking() must be false again.
    EXPECT_EQ(mainWindow(p)->newMailBox()->text(), QStringLiteral("2"));
    EXPECT_EQ(mainWindow(p)->totalBox()->text(), QStringLiteral("2"));
    EXPECT_EQ(mainWindow(p)->statusBox()->text(), QStringLiteral("メールのチェックをしています。"));
    EXPECT_FALSE(p.isChecking());
    // The received-mail file is opened separately from the program's own copy, with an empty
    // second argument, and must hold exactly the two records.
    store::MailFile file(path(QStringLiteral("★MailData/zpxdata2.data")), QString());
    EXPECT_EQ(file.count(), 2);
    // Records are numbered from 1 in arrival order, so read(2) loads the second message;
    // startsWith allows anything stored after the subject in its field, which other tests trim
    // away.
    ASSERT_EQ(file.read(2), store::ReadResult::Ok);
    EXPECT_TRUE(file.buffer().subject().startsWith(QStringLiteral("二通目")));
    // Keep-on-server was never turned on, so the check is expected to leave nothing on the server.
    EXPECT_TRUE(dovecot.remainingMessages().isEmpty());
    // Auto-show: the received mail is on screen, showing the last message.
    ASSERT_NE(loadWindow<reader::TyakuForm>(p, u"TyakuForm"), nullptr);
    EXPECT_TRUE(loadWindow<reader::TyakuForm>(p, u"TyakuForm")->isVisible());
    EXPECT_EQ(loadWindow<reader::TyakuForm>(p, u"TyakuForm")->subjectBox()->text(), QStringLiteral("二通目"));
    // Only the notice that the password is kept for this run came up.
    ASSERT_EQ(boxes.asked.size(), 1) << boxes.asked.last().text.toStdString();
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Information);

    // The stored-mail count follows the deletes of the received-mail window.
    reader::TyakuForm *received = loadWindow<reader::TyakuForm>(p, u"TyakuForm");
    // The first row is selected and shown before each delete button is used; boxes.answers is set
    // again before every click so that each confirmation finds a Yes waiting.
    received->mailList()->setCurrentIndex(received->mailList()->model()->index(0, 0));
    received->ShowSelectedMail(0);
    boxes.answers = {MessageAnswer::Yes};
    received->findChild<QPushButton *>(QStringLiteral("Command3"))->click();
    // Command3 removes the shown mail: the file drops from 2 to 1 record and the main window's
    // total follows at once, without a new check.
    EXPECT_EQ(file.count(), 1);
    EXPECT_EQ(mainWindow(p)->totalBox()->text(), QStringLiteral("1"));
    boxes.answers = {MessageAnswer::Yes};
    received->findChild<QPushButton *>(QStringLiteral("Command6"))->click();
    // Command6 removes everything left, taking the file and the total from 1 to 0.
    EXPECT_EQ(file.count(), 0);
    EXPECT_EQ(mainWindow(p)->totalBox()->text(), QStringLiteral("0"));
}

// A keyring that refuses to give the password (a locked one whose unlock
// prompt was cancelled); it counts the reads.
class RefusingKeyring : public mail::PasswordStore {
public:
    // The counter is held by reference, so the int the test owns must outlive the keyring that the
    // Program receives.
    explicit RefusingKeyring(int &reads)
        : reads_(reads)
    {
    }
    // Reporting a persistent store makes the program try this keyring for the password instead of
    // keeping it only for the run.
    bool isPersistent() override { return true; }
    // Every read bumps the counter, fills the optional error with the failure text built from code
    // 7 and returns no password, so each attempt fails the same way.
    std::optional<QString> read(const QString &, Status *error) override
    {
        ++reads_;
        if (error)
            *error = Status::failure(mail::keyringFailureText(7));
        return std::nullopt;
    }
    // Writes fail with the same text, while remove reports success, so deleting a stored password
    // is never what stops the program.
    Status write(const QString &, const QString &) override { return Status::failure(mail::keyringFailureText(7)); }
    Status remove(const QString &) override { return {}; }

private:
    int &reads_;
};

// The password is read when the check needs it; a keyring that refuses is
// told in plain words before the account dialog asks for the password, and
// the dialog does not ask the keyring (prompt) once more.
TEST_F(CheckMailTest, AKeyringThatRefusesIsToldBeforeTheAccountDialog)
{
    Dovecot dovecot;
    ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"))) << dovecot.error().toStdString();
    // No APOP line here, and the account file holds NAME=alice and NAME3=1 but no NAME2, so the
    // password can only come from the keyring.
    writeAll(path(QStringLiteral("zorpex.ini")),
             QStringLiteral("POP3=127.0.0.1:%1\r\n").arg(dovecot.port()).toLatin1());
    writeAll(path(QStringLiteral("★MailData/iniIdPass.ini")), "[EXEINI]\r\nNAME=alice\r\nNAME3=1\r\n");
    int reads = 0;
    // The options are copied, given the refusing keyring and moved into the Program, which then
    // owns the keyring; `reads` stays with the test.
    ProgramOptions o = options();
    o.keyring = std::make_unique<RefusingKeyring>(reads);
    Program p(std::move(o));
    // Start-up must neither read the keyring nor show the account dialog, because a saved name is
    // enough to open the main window.
    ASSERT_EQ(p.start(), 0);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(findWindow<IdPassForm>(p, u"IdPassForm"), nullptr);

    // Two checks in a row: `reads` is cumulative, so it must be 1 after the first and 2 after the
    // second, which proves the dialog that follows never reads the keyring again.
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        // Cleared each round, so the single warning counted below belongs to this check alone.
        boxes.asked.clear();
        QTest::mouseClick(mainWindow(p)->findChild<QWidget *>(QStringLiteral("Image4")), Qt::LeftButton);
        EXPECT_EQ(reads, check); // once per check from the receive key
        ASSERT_EQ(boxes.asked.size(), 1);
        // The warning must open with the keyring sentence and contain no slash, and it comes
        // before the dialog, which must show the saved id with an empty password box.
        EXPECT_TRUE(boxes.asked[0].text.startsWith(QStringLiteral("キーリングからパスワードを読み出せませんでした。")))
            << boxes.asked[0].text.toStdString();
        EXPECT_FALSE(boxes.asked[0].text.contains(u"/")) << boxes.asked[0].text.toStdString();
        EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Warning);
        IdPassForm *account = findWindow<IdPassForm>(p, u"IdPassForm");
        ASSERT_NE(account, nullptr);
        EXPECT_TRUE(account->isVisible());
        EXPECT_EQ(account->idText(), QStringLiteral("alice"));
        EXPECT_EQ(account->passwordText(), QString());
    }
}

TEST_F(CheckMailTest, ClosingTheMainWindowDuringACheckEndsSafely)
{
    // A server that never answers RETR keeps the check waiting.
    ServerProcess server;
    ASSERT_TRUE(
        server.start(QStringLiteral(NORVIK_PYTHON), {QStringLiteral(NORVIK_TESTS_DIR "/servers/scripted_pop3.py"),
                                                     QStringLiteral("--silent"), QStringLiteral("RETR")}))
        << server.error().toStdString();
    // The account file carries both name and password, so the check logs in without any dialog and
    // reaches RETR.
    writeAll(path(QStringLiteral("zorpex.ini")), QStringLiteral("POP3=127.0.0.1:%1\r\n").arg(server.port()).toLatin1());
    writeAll(path(QStringLiteral("★MailData/iniIdPass.ini")), "[EXEINI]\r\nNAME=alice\r\nNAME2=secret\r\n");

    ProgramOptions o = options();
    // A 60-second mail timeout, far above the 10-second bound checked below, so only the window
    // close can explain an early end.
    o.mailTimeoutMs = 60000;
    Program p(std::move(o));
    ASSERT_EQ(p.start(), 0);
    // The close comes while the check waits for the message.
    QTimer::singleShot(300, mainWindow(p), [&p] { mainWindow(p)->close(); });
    QElapsedTimer t;
    t.start();
    // CheckMail blocks until the check ends, and the queued timer still fires inside it, so the
    // close happens during the wait.
    p.CheckMail();

    // Under 10 seconds proves the close, not the timeout, ended the check; the program has ended
    // with exit code 0 and raised no message box.
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_TRUE(p.hasEnded());
    EXPECT_EQ(exitCodes, QList<int>{0});
    EXPECT_TRUE(boxes.asked.isEmpty()) << boxes.asked.value(0).text.toStdString();
    // Nothing half-received may be stored, so the data file stays at 0 bytes, and ini.ini must
    // hold exactly one NUMBER6= line after the shutdown.
    EXPECT_EQ(QFileInfo(path(QStringLiteral("★MailData/zpxdata2.data"))).size(), 0);
    EXPECT_EQ(readAll(path(QStringLiteral("★MailData/ini.ini"))).count("NUMBER6="), 1);
    // The server is stopped first so that its standard error, which holds the commands it
    // received, is complete: RETR was sent and DELE never was.
    server.stop();
    const QByteArray commands = server.standardError();
    EXPECT_TRUE(commands.contains("RETR")) << commands.toStdString();
    EXPECT_FALSE(commands.contains("DELE")) << commands.toStdString();
}

TEST_F(CheckMailTest, AMagazineTooLongForItsRecordShowsWholeFromItsOriginal)
{
    // A UTF-8 mail magazine: 1,200 lines, 60,000 characters, emoji on every
    // line.
    QString text;
    for (int i = 1; i <= 1200; ++i) {
        QString line = QStringLiteral("%1行目 今週の話題 \U0001F389").arg(i, 4, 10, QChar(u'0'));
        text += line + QString(50 - line.size(), u'ー') + QStringLiteral("\r\n");
    }
    // 1200 lines × 52 units = 62,400 units, which confirms every line came to exactly 50 before
    // its CRLF.
    ASSERT_EQ(text.size(), 1200 * 52);
    // A plain-text UTF-8 message sent 8bit; the header lines join with the encoded text, so `raw`
    // is exactly the bytes the server will hand back.
    const QByteArray raw = "From: news@example.jp\r\nTo: alice@example.jp\r\nSubject: magazine\r\n"
                           "Date: Mon, 1 Apr 2024 10:00:00 +0900\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                           text.toUtf8();
    Dovecot dovecot;
    ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"))) << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(raw));
    writeAll(path(QStringLiteral("zorpex.ini")),
             QStringLiteral("POP3=127.0.0.1:%1\r\n").arg(dovecot.port()).toLatin1());
    writeAll(path(QStringLiteral("★MailData/iniIdPass.ini")), "[EXEINI]\r\nNAME=alice\r\nNAME2=secret1\r\n");

    Program p(options());
    ASSERT_EQ(p.start(), 0);
    // CheckMail is called directly, with the password from the account file, so no key click or
    // dialog is involved.
    p.CheckMail();

    EXPECT_TRUE(dovecot.remainingMessages().isEmpty());
    store::MailFile file(path(QStringLiteral("★MailData/zpxdata2.data")), QString());
    ASSERT_EQ(file.count(), 1);
    ASSERT_EQ(file.read(1), store::ReadResult::Ok);
    // The stored record's body is under half the text, so the record alone cannot show the whole
    // magazine.
    EXPECT_LT(file.buffer().body().trimmed().size(), text.size() / 2); // the record is shortened
    // The originals folder, keyed by the record's bytes, must give back the whole raw message byte
    // for byte; an absent original becomes an empty array and fails the comparison.
    const mail::Originals originals(path(QStringLiteral("★MailData/originals")));
    EXPECT_EQ(originals.read(file.buffer().bytes()).value_or(QByteArray()), raw);

    auto *received = loadWindow<reader::TyakuForm>(p, u"TyakuForm");
    ASSERT_NE(received, nullptr);
    // Filling the list shows the mail; carriage returns are stripped from both sides so that only
    // line breaks and content are compared.
    received->FillReceivedList();
    QString shown = received->bodyBox()->toPlainText();
    shown.remove(u'\r');
    QString expected = text;
    expected.remove(u'\r');
    // All 1200 non-empty lines and all 1200 emoji must be on screen, the trimmed text must equal
    // the original, and the status bar must name the original as the source.
    EXPECT_EQ(shown.split(u'\n', Qt::SkipEmptyParts).size(), 1200);
    EXPECT_EQ(shown.count(QStringLiteral("\U0001F389")), 1200);
    EXPECT_EQ(shown.trimmed().toStdString(), expected.trimmed().toStdString());
    EXPECT_EQ(received->statusBar()->currentMessage(), QStringLiteral("全文を原本から表示"));

    // Delete all takes the original with the record.
    received->mailList()->setCurrentIndex(received->mailList()->model()->index(0, 0));
    received->ShowSelectedMail(0);
    boxes.answers = {MessageAnswer::Yes};
    received->findChild<QPushButton *>(QStringLiteral("Command6"))->click();
    EXPECT_EQ(file.count(), 0);
    EXPECT_EQ(QDir(originals.folder()).entryList(QDir::Files), QStringList());
}

namespace {

// The subjects (trimmed) the received-mail list shows once `words` are in
// its search box, as the user would type them.
QStringList found(reader::TyakuForm &form, const QString &words)
{
    // Setting the text starts the searchDelay timer; the helper waits up to 10 s for it to stop,
    // so the list read afterwards reflects these words. A wait that times out is recorded but the
    // list is still returned.
    form.findChild<QLineEdit *>(QStringLiteral("txtSearchAll"))->setText(words);
    auto *delay = form.findChild<QTimer *>(QStringLiteral("searchDelay"));
    EXPECT_TRUE(QTest::qWaitFor([delay] { return !delay->isActive(); }, 10000));
    QStringList out;
    QAbstractItemModel *m = form.mailList()->model();
    // Column 0 of each row, trimmed, in the list's order, is the subject list the callers compare
    // against.
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, 0).data().toString().trimmed();
    return out;
}

} // namespace

TEST_F(CheckMailTest, SearchFindsWhatEachCheckStoresAndForgetsWhatIsDeleted)
{
    Dovecot dovecot;
    ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"))) << dovecot.error().toStdString();
    ASSERT_TRUE(
        dovecot.addMessage(message(QStringLiteral("会議の予定"), QStringLiteral("来週の会議室を予約しました"))));
    writeAll(path(QStringLiteral("zorpex.ini")),
             QStringLiteral("POP3=127.0.0.1:%1\r\n").arg(dovecot.port()).toLatin1());
    writeAll(path(QStringLiteral("★MailData/iniIdPass.ini")), "[EXEINI]\r\nNAME=alice\r\nNAME2=secret1\r\n");

    Program p(options());
    ASSERT_EQ(p.start(), 0);
    // The account file holds the password, so this check runs with no dialog and stores the one
    // meeting mail.
    p.CheckMail();
    auto *received = loadWindow<reader::TyakuForm>(p, u"TyakuForm");
    ASSERT_NE(received, nullptr);
    // The list is filled before searching; qWaitFor calls found() again and again, because the
    // first search builds the index in the background and may come back empty at first.
    received->FillReceivedList();
    const QStringList first{QStringLiteral("会議の予定")};
    // The first use builds the index in the background; the list follows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return found(*received, QStringLiteral("予約")) == first; }, 10000));

    // The next check's mail is found without the window being opened again.
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("歯医者"), QStringLiteral("次回のご予約は火曜日です"))));
    // A second check with the window left open; the server must end up empty and the search must
    // now list both subjects in arrival order.
    p.CheckMail();
    EXPECT_EQ(dovecot.remainingMessages().size(), 0);
    const QStringList both{QStringLiteral("会議の予定"), QStringLiteral("歯医者")};
    EXPECT_TRUE(QTest::qWaitFor([&] { return found(*received, QStringLiteral("予約")) == both; }, 10000))
        << found(*received, QStringLiteral("予約")).join(u',').toStdString();
    // 火曜 is only in the dentist mail, so it alone is listed.
    EXPECT_EQ(found(*received, QStringLiteral("火曜")), QStringList{QStringLiteral("歯医者")});

    // A deleted mail is no longer found.
    found(*received, QString());
    received->mailList()->setCurrentIndex(received->mailList()->model()->index(0, 0));
    received->ShowSelectedMail(0);
    boxes.answers = {MessageAnswer::Yes};
    received->findChild<QPushButton *>(QStringLiteral("Command3"))->click();
    // After the delete, 予約 lists only the dentist mail and 会議 finds nothing, so the index has
    // dropped the deleted record.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return found(*received, QStringLiteral("予約")) == QStringList{QStringLiteral("歯医者")}; }, 10000))
        << found(*received, QStringLiteral("予約")).join(u',').toStdString();
    EXPECT_EQ(found(*received, QStringLiteral("会議")), QStringList());
}

// The size limit from the settings file: a larger message is asked about
// and, left on the server, not asked about again until 大きいメールを確認 in
// the settings window, which checks at once and asks again.
TEST_F(CheckMailTest, LargeMailWaitsOnTheServerUntilTheSettingsWindowAsksAgain)
{
    Dovecot dovecot;
    ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"))) << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(message(QStringLiteral("小さい"), QStringLiteral("本文"))));
    // About 2 MB of text.
    ASSERT_TRUE(dovecot.addMessage("From: suzuki@example.jp\r\nSubject: big\r\n\r\n" +
                                   (QByteArray(62, 'y') + "\r\n").repeated(2 * 1024 * 1024 / 64)));
    writeAll(path(QStringLiteral("zorpex.ini")),
             QStringLiteral("POP3=127.0.0.1:%1\r\n").arg(dovecot.port()).toLatin1());
    writeAll(path(QStringLiteral("★MailData/iniIdPass.ini")), "[EXEINI]\r\nNAME=alice\r\nNAME2=secret1\r\n");
    // NAME= is empty and LARGEMB=1 sets the size limit; the other settings keep their defaults.
    writeAll(settingsPath(), "[EXEINI]\r\nNAME=\r\nLARGEMB=1\r\n");

    Program p(options());
    ASSERT_EQ(p.start(), 0);
    // An automatic check takes the small one and asks nothing: nobody may be
    // at the screen.
    p.CheckMail(true);
    EXPECT_EQ(mainWindow(p)->totalBox()->text(), QStringLiteral("1"));
    EXPECT_EQ(boxes.asked.size(), 0);
    EXPECT_EQ(dovecot.remainingMessages().size(), 1);
    // The check the user starts asks.
    QTest::mouseClick(mainWindow(p)->findChild<QWidget *>(QStringLiteral("Image4")), Qt::LeftButton);
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked.at(0).title, QStringLiteral("大きいメール")); // answered OK: left there
    EXPECT_TRUE(boxes.asked.at(0).text.contains(QStringLiteral("件名: big")));

    // A second key check raises no new question and leaves the large mail where it is.
    QTest::mouseClick(mainWindow(p)->findChild<QWidget *>(QStringLiteral("Image4")), Qt::LeftButton);
    EXPECT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(dovecot.remainingMessages().size(), 1);

    // The settings window's button for large mail checks at once and asks again; with Yes queued
    // the large mail is fetched, so the new count is 1, the total 2 and the server empty.
    boxes.answers = {MessageAnswer::Yes};
    QTest::mouseClick(loadWindow<SetForm>(p, u"SetForm")->reviewLargeButton(), Qt::LeftButton);
    EXPECT_EQ(boxes.asked.size(), 2);
    EXPECT_EQ(mainWindow(p)->newMailBox()->text(), QStringLiteral("1"));
    EXPECT_EQ(mainWindow(p)->totalBox()->text(), QStringLiteral("2"));
    EXPECT_TRUE(dovecot.remainingMessages().isEmpty());
}

TEST_F(CheckMailTest, ABackupRestoredIntoANewFolderFetchesNothingAgain)
{
    // Mail kept on the server: after a restore only the ids in the backup
    // keep the next check from fetching it all again.
    Dovecot dovecot;
    // Three mails are put on the server and later kept there, so only the stored ids can stop a
    // second check from fetching them again.
    ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"))) << dovecot.error().toStdString();
    for (const QString &subject : {QStringLiteral("一通目"), QStringLiteral("二通目"), QStringLiteral("三通目")})
        ASSERT_TRUE(dovecot.addMessage(message(subject, QStringLiteral("本文")))) << dovecot.error().toStdString();
    // The same server lines go into both program folders, so the restored run talks to the same
    // server.
    const QByteArray servers = QStringLiteral("POP3=127.0.0.1:%1\r\nAPOP=1\r\n").arg(dovecot.port()).toLatin1();
    writeAll(path(QStringLiteral("zorpex.ini")), servers);
    // NUMBER3=1 turns keep-on-server on, as the keep-on-server test below shows by the line it
    // writes; the other options are off.
    writeAll(settingsPath(), "[EXEINI]\r\nNUMBER=0\r\nNUMBER2=0\r\nNUMBER3=1\r\nNUMBER4=0\r\nNAME=\r\n");
    // Fills and confirms the account dialog; ASSERT_NE inside the lambda returns only from the
    // lambda, so a missing dialog fails the test without stopping it there.
    auto signIn = [](Program &p) {
        IdPassForm *account = findWindow<IdPassForm>(p, u"IdPassForm");
        ASSERT_NE(account, nullptr);
        account->setBoxes(QStringLiteral("alice"), QStringLiteral("secret1"));
        account->findChild<QCheckBox *>(QStringLiteral("Check1"))->setChecked(true);
        QTest::mouseClick(account->findChild<QPushButton *>(QStringLiteral("OKCommand")), Qt::LeftButton);
    };
    // The backup goes to a separate temporary folder, so it survives the first program and can be
    // read into the second.
    TempDir elsewhere;
    const QString backup = elsewhere.file(QStringLiteral("backup.tar"));
    {
        Program p(options());
        ASSERT_EQ(p.start(), 0);
        signIn(p);
        // The first check fetches three mails and, with keep-on-server on, leaves all three on the
        // server.
        QTest::mouseClick(mainWindow(p)->findChild<QWidget *>(QStringLiteral("Image4")), Qt::LeftButton);
        ASSERT_EQ(mainWindow(p)->newMailBox()->text(), QStringLiteral("3"));
        ASSERT_EQ(dovecot.remainingMessages().size(), 3);
        // The file dialog answers with the backup path; the backup file must exist and the last
        // box must report it created.
        files.answers = {backup};
        loadWindow<SetForm>(p, u"SetForm")->backupButton()->click();
        ASSERT_TRUE(QFileInfo::exists(backup)) << boxes.asked.last().text.toStdString();
        EXPECT_TRUE(boxes.asked.last().text.startsWith(QStringLiteral("バックアップを作成しました。")));
        // The first program is ended before its folder is compared with the restored one.
        p.end();
    }

    // A new computer: the program's own folder as installed, the backup
    // restored into it from the settings window (no question: no data yet).
    ProgramFixtureBase fresh;
    // The second fixture's folder holds only the server list, the state of a fresh install before
    // any mail is stored.
    writeAll(fresh.path(QStringLiteral("zorpex.ini")), servers);
    {
        Program q(fresh.options());
        ASSERT_EQ(q.start(), 0);
        fresh.files.answers = {backup};
        const qsizetype asked = fresh.boxes.asked.size();
        // The restore must raise exactly one box, reporting success, and the test expects it to
        // end that run with exit code 0.
        loadWindow<SetForm>(q, u"SetForm")->restoreButton()->click();
        ASSERT_EQ(fresh.boxes.asked.size(), asked + 1);
        EXPECT_TRUE(fresh.boxes.asked.last().text.startsWith(QStringLiteral("復元しました。")))
            << fresh.boxes.asked.last().text.toStdString();
        EXPECT_EQ(fresh.exitCodes, QList<int>{0});
    }
    // File by file as the old folder (the search index aside).
    auto filesBelow = [](const QString &top) {
        QMap<QString, QByteArray> out;
        QDirIterator it(top, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString name = QDir(top).relativeFilePath(file);
            if (!name.startsWith(QStringLiteral("★MailData/search/")))
                out.insert(name, readAll(file));
        }
        return out;
    };
    // The restored folder must match the first one file for file and byte for byte, and it must
    // include both the id list and the received-mail file.
    const QMap<QString, QByteArray> restored = filesBelow(fresh.dir.path());
    EXPECT_EQ(restored, filesBelow(dir.path()));
    EXPECT_TRUE(restored.contains(QStringLiteral("★MailData/uidl.dat")));
    EXPECT_TRUE(restored.contains(QStringLiteral("★MailData/zpxdata2.data")));

    // The next check there fetches nothing again.
    Program r(fresh.options());
    ASSERT_EQ(r.start(), 0);
    // Signs in only if the account dialog is up, so the step works whether or not the restored
    // folder already yields a password.
    if (findWindow<IdPassForm>(r, u"IdPassForm") && findWindow<IdPassForm>(r, u"IdPassForm")->isVisible())
        signIn(r);
    QTest::mouseClick(mainWindow(r)->findChild<QWidget *>(QStringLiteral("Image4")), Qt::LeftButton);
    // No new mail, a total of three, and all three still on the server: the restored ids kept the
    // check from fetching them again.
    EXPECT_EQ(mainWindow(r)->newMailBox()->text(), QStringLiteral("0"));
    EXPECT_EQ(mainWindow(r)->totalBox()->text(), QStringLiteral("3"));
    EXPECT_EQ(dovecot.remainingMessages().size(), 3);
}
