// The server dialog and the account dialog (offscreen).
#include "addressbook/friendform.h"
#include "app/mainform.h"
#include "app/program.h"
#include "mail/account.h"
#include "mail/providers.h"
#include "mail/serveraddress.h"
#include "mail/serverlookup.h"
#include "mail/truststore.h"
#include "settings/idpassform.h"
#include "settings/optionform.h"
#include "settings/setform.h"
#include "support/fakes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::testing;

namespace {

class DialogTest : public ::testing::Test, public ProgramFixtureBase {
protected:
    std::unique_ptr<Program> startProgram()
    {
        auto p = std::make_unique<Program>(options());
        EXPECT_EQ(p->start(), 0);
        return p;
    }
    template <typename T> static T *find(QWidget *form, const char *name)
    {
        T *w = form->findChild<T *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString serverFile() const { return path(QStringLiteral("zorpex.ini")); }
    QString accountFile() const { return path(QStringLiteral("★MailData/iniIdPass.ini")); }
};

} // namespace

// The server dialog opens by itself on a first start, and its 設定 button both closes it and writes
// all four lines of the server file while updating the program's settings in memory.
TEST_F(DialogTest, ServerDialogRoundTripWithApop)
{
    {
        // The inner scope destroys the first Program before the second one is built, the way a
        // restart would.
        auto p = startProgram();
        // With no server file yet, start() shows the server dialog without being asked.
        OptionForm *form = findWindow<OptionForm>(*p, u"OptionForm");
        ASSERT_NE(form, nullptr);
        QTest::keyClicks(find<QLineEdit>(form, "SmtpText"), QStringLiteral("smtp.example.jp"));
        QTest::keyClicks(find<QLineEdit>(form, "Pop3Text"), QStringLiteral("pop.example.jp:110"));
        QTest::keyClicks(find<QLineEdit>(form, "MailText"), QStringLiteral("taro@example.jp"));
        // A checked APOP box is written as APOP=1; the restart below checks that it reads back as
        // checked.
        find<QCheckBox>(form, "ApopCheck")->setChecked(true);
        QTest::mouseClick(find<QPushButton>(form, "OKCommand"), Qt::LeftButton);
        EXPECT_EQ(findWindow<OptionForm>(*p, u"OptionForm"), nullptr);
        // The bytes are compared exactly, so the order SMTP, POP3, MAIL, APOP and the CRLF line
        // endings are part of the format, and the :110 port is kept just as it was typed.
        EXPECT_EQ(readAll(serverFile()),
                  "SMTP=smtp.example.jp\r\nPOP3=pop.example.jp:110\r\nMAIL=taro@example.jp\r\nAPOP=1\r\n");
        EXPECT_EQ(p->serverSettings().pop3, QStringLiteral("pop.example.jp:110"));
        EXPECT_EQ(p->serverSettings().apop, 1);
        // The main window is closed before the scope ends, so the first Program is done before the
        // second starts.
        mainWindow(*p)->close();
    }
    // After a restart: no server dialog by itself; the settings window's
    // button shows the values again; Esc leaves the file alone.
    auto p = startProgram();
    EXPECT_EQ(findWindow<OptionForm>(*p, u"OptionForm"), nullptr);
    // Command2 in the settings window is the way back into the server dialog once the file exists.
    QTest::mouseClick(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command2"), Qt::LeftButton);
    OptionForm *form = findWindow<OptionForm>(*p, u"OptionForm");
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(find<QCheckBox>(form, "ApopCheck")->isChecked());
    EXPECT_EQ(find<QLineEdit>(form, "SmtpText")->text(), QStringLiteral("smtp.example.jp"));
    EXPECT_EQ(find<QLineEdit>(form, "MailText")->text(), QStringLiteral("taro@example.jp"));
    // setText is used rather than typing, so only the final value matters, and Esc must throw it
    // away.
    find<QLineEdit>(form, "Pop3Text")->setText(QStringLiteral("changed"));
    QTest::keyClick(find<QLineEdit>(form, "Pop3Text"), Qt::Key_Escape);
    EXPECT_EQ(findWindow<OptionForm>(*p, u"OptionForm"), nullptr);
    // Both the settings in memory and the file keep the value that was saved in the first run.
    EXPECT_EQ(p->serverSettings().pop3, QStringLiteral("pop.example.jp:110"));
    EXPECT_TRUE(readAll(serverFile()).contains("POP3=pop.example.jp:110\r\n"));
}

TEST_F(DialogTest, ServerDialogShowsAndTakesBackTheConsentToSendThePasswordInClear)
{
    // A complete server file means the dialog does not open on start. POP3 has no port here, so it
    // means plain port 110, which matches the address below.
    writeAll(serverFile(), "SMTP=smtp.example.jp\r\nPOP3=pop.example.jp\r\nMAIL=taro@example.jp\r\nAPOP=0\r\n");
    // This is the key the trust store holds the consent under: the same host, port 110 and no
    // implicit TLS.
    const mail::ServerAddress pop{QStringLiteral("pop.example.jp"), 110, false};
    {
        // No consent: no row for it.
        auto p = startProgram();
        QTest::mouseClick(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command2"), Qt::LeftButton);
        ASSERT_NE(findWindow<OptionForm>(*p, u"OptionForm"), nullptr);
        // PlainCheck exists, but it stays hidden while the trust store holds no consent for this
        // server.
        EXPECT_FALSE(find<QCheckBox>(findWindow<OptionForm>(*p, u"OptionForm"), "PlainCheck")->isVisible());
        mainWindow(*p)->close();
    }
    // The consent is written straight into the trust file between the two starts, so the second
    // Program has to read it on startup.
    ASSERT_TRUE(mail::TrustStore(path(QStringLiteral("★MailData/trust.ini"))).setClearTextConsent(pop, true).ok());
    auto p = startProgram();
    QTest::mouseClick(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command2"), Qt::LeftButton);
    OptionForm *form = findWindow<OptionForm>(*p, u"OptionForm");
    ASSERT_NE(form, nullptr);
    QCheckBox *plain = find<QCheckBox>(form, "PlainCheck");
    EXPECT_TRUE(plain->isVisible());
    EXPECT_TRUE(plain->isChecked());
    // Unchecking the box and pressing 設定 withdraws the consent, and the program's own trust store
    // shows it cleared at once.
    plain->setChecked(false);
    QTest::mouseClick(find<QPushButton>(form, "OKCommand"), Qt::LeftButton);
    EXPECT_EQ(findWindow<OptionForm>(*p, u"OptionForm"), nullptr);
    EXPECT_FALSE(p->trustStore().entry(pop).clearTextConsent);
}

TEST_F(DialogTest, ServerFileThatCannotBeWrittenIsReported)
{
    // A directory sitting at the file's path makes writing the file fail.
    QDir().mkpath(serverFile()); // a folder where the file should be
    // There is no readable server file, so the dialog opens on start.
    auto p = startProgram();
    OptionForm *form = findWindow<OptionForm>(*p, u"OptionForm");
    ASSERT_NE(form, nullptr);
    find<QLineEdit>(form, "Pop3Text")->setText(QStringLiteral("pop.example.jp"));
    QTest::mouseClick(find<QPushButton>(form, "OKCommand"), Qt::LeftButton);
    // Exactly one warning is shown, and its text names the file that could not be written.
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(boxes.asked[0].text.contains(QStringLiteral("zorpex.ini"))) << boxes.asked[0].text.toStdString();
    // The same dialog stays open, so what the user typed is not lost.
    EXPECT_EQ(findWindow<OptionForm>(*p, u"OptionForm"), form); // still open
}

// The hint of each server box says how a server is written; every example
// in it means what the hint says it means.
TEST_F(DialogTest, ServerBoxesExplainPortsAndEncryption)
{
    auto p = startProgram();
    OptionForm *form = findWindow<OptionForm>(*p, u"OptionForm");
    ASSERT_NE(form, nullptr);
    // Each example gives the box whose hint must show it, the protocol used to parse it, and the
    // port and TLS mode it has to parse to.
    struct Example {
        const char *box;
        mail::Protocol protocol;
        QString written;
        quint16 port;
        bool implicitTls;
    };
    const Example examples[] = {
        {"SmtpText", mail::Protocol::Smtp, QStringLiteral("smtps://smtp.example.jp:465"), 465, true},
        {"SmtpText", mail::Protocol::Smtp, QStringLiteral("smtp.example.jp:587"), 587, false},
        {"Pop3Text", mail::Protocol::Pop3, QStringLiteral("pop.example.jp:995"), 995, true},
        {"Pop3Text", mail::Protocol::Pop3, QStringLiteral("pop3s://pop.example.jp"), 995, true},
        {"Pop3Text", mail::Protocol::Pop3, QStringLiteral("pop.example.jp"), 110, false},
        {"SmtpText", mail::Protocol::Smtp, QStringLiteral("smtp.example.jp"), 25, false},
    };
    for (const Example &e : examples) {
        SCOPED_TRACE(e.written.toStdString());
        auto *box = find<QLineEdit>(form, e.box);
        // The hint must contain the written form, and the accessible description must carry the
        // same text.
        EXPECT_TRUE(box->toolTip().contains(e.written));
        EXPECT_EQ(box->accessibleDescription(), box->toolTip());
        // The address is parsed with the program's own parser, so the hint's example is checked
        // against what the code really does with it.
        const auto address = mail::parseServerAddress(e.written, e.protocol);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->port, e.port);
        EXPECT_EQ(address->implicitTls, e.implicitTls);
        EXPECT_TRUE(box->toolTip().contains(QString::number(e.port)));
    }
}

namespace {

// DNS as the test has it: SRV records by name, answered at once.
class TableResolver : public mail::SrvResolver {
public:
    // Every name asked for is recorded, and done is called at once with the stored records. A name
    // that is not in the table gets an empty list, which reads as DNS having nothing for it.
    void lookup(const QString &name, std::function<void(const QList<mail::SrvRecord> &)> done) override
    {
        asked << name;
        done(records.value(name));
    }
    // This maps the full SRV name, such as _pop3s._tcp.example.jp, to its records.
    QHash<QString, QList<mail::SrvRecord>> records;
    // Names are kept in the order they were asked, including names that had no records.
    QStringList asked;
};

} // namespace

// Typing the address fills the servers and the sign-in method of a known
// provider or of the domain's SRV records into what is empty or was filled
// before; what the user typed or chose stays; the note names the user name.
TEST_F(DialogTest, AddressFillsServersAndSignInAndKeepsWhatTheUserTyped)
{
    // Only _pop3s._tcp.example.jp has a record, mail.example.jp on port 995; every other SRV name
    // comes back empty.
    TableResolver dns;
    dns.records.insert(QStringLiteral("_pop3s._tcp.example.jp"),
                       {mail::SrvRecord{QStringLiteral("mail.example.jp"), 995, 0, 0}});
    ProgramOptions o = options();
    // The program's SRV lookups go to this table. dns is declared before p, so it is destroyed
    // after p.
    o.resolver = &dns;
    auto p = std::make_unique<Program>(std::move(o));
    ASSERT_EQ(p->start(), 0);
    OptionForm *form = findWindow<OptionForm>(*p, u"OptionForm");
    ASSERT_NE(form, nullptr);
    auto *mailBox = find<QLineEdit>(form, "MailText");
    auto *pop3 = find<QLineEdit>(form, "Pop3Text");
    auto *smtp = find<QLineEdit>(form, "SmtpText");
    auto *signIn = find<QComboBox>(form, "SignInCombo");
    auto *note = find<QLabel>(form, "FoundLabel");
    // The box is cleared first so each address replaces the one before, and then typed key by key
    // so the dialog sees each edit.
    const auto typeAddress = [&](const QString &address) {
        mailBox->clear();
        QTest::keyClicks(mailBox, address);
    };
    // The combo stores the SignIn value as item data, and this turns it back into the enum.
    const auto way = [&] { return mail::SignIn(signIn->currentData().toInt()); };
    // Before any address is typed, the method is Password and no note is shown.
    EXPECT_EQ(way(), mail::SignIn::Password);
    EXPECT_FALSE(note->isVisible());

    // A known provider fills both servers with implicit-TLS ports and chooses AppPassword.
    typeAddress(QStringLiteral("taro@gmail.com"));
    EXPECT_EQ(pop3->text(), QStringLiteral("pop.gmail.com:995"));
    EXPECT_EQ(smtp->text(), QStringLiteral("smtp.gmail.com:465"));
    EXPECT_EQ(way(), mail::SignIn::AppPassword);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(QStringLiteral("taro@gmail.com"))) << note->text().toStdString();
    EXPECT_TRUE(note->text().contains(QStringLiteral("アプリ パスワード")));

    // Another provider replaces what was filled in.
    typeAddress(QStringLiteral("hanako@outlook.jp"));
    // Both servers were filled by the dialog rather than typed by the user, so a new provider
    // replaces them.
    EXPECT_EQ(pop3->text(), QStringLiteral("outlook.office365.com:995"));
    EXPECT_EQ(smtp->text(), QStringLiteral("smtp-mail.outlook.com:587"));
    EXPECT_EQ(way(), mail::SignIn::Microsoft);

    // The user's own SMTP server stays; the user name in the local-part form.
    smtp->clear();
    // This server is typed by the user, so later addresses must leave it alone.
    QTest::keyClicks(smtp, QStringLiteral("smtp.mine.jp:587"));
    typeAddress(QStringLiteral("jiro@biglobe.ne.jp"));
    // Only POP3 follows the new provider; the SMTP server the user typed stays.
    EXPECT_EQ(pop3->text(), QStringLiteral("mail.biglobe.ne.jp:995"));
    EXPECT_EQ(smtp->text(), QStringLiteral("smtp.mine.jp:587"));
    EXPECT_EQ(way(), mail::SignIn::Password);
    EXPECT_TRUE(note->text().contains(QStringLiteral("ID）: jiro"))) << note->text().toStdString();
    EXPECT_FALSE(note->text().contains(QStringLiteral("jiro@"))) << note->text().toStdString();

    // Another domain: its SRV records, once typing pauses; a sign-in method
    // the user chose stays.
    signIn->setCurrentIndex(signIn->findData(int(mail::SignIn::AppPassword)));
    // setCurrentIndex alone does not emit activated, which Qt sends only on user interaction.
    // Emitting it by hand marks the choice as the user's own.
    Q_EMIT signIn->activated(signIn->currentIndex());
    typeAddress(QStringLiteral("saburo@example.jp"));
    // QTRY_COMPARE keeps running the event loop until the delayed lookup has run. The POP3 box
    // then takes the SRV target and its port, mail.example.jp:995.
    QTRY_COMPARE(pop3->text(), QStringLiteral("mail.example.jp:995"));
    EXPECT_EQ(smtp->text(), QStringLiteral("smtp.mine.jp:587"));
    EXPECT_EQ(way(), mail::SignIn::AppPassword);
    EXPECT_TRUE(note->text().contains(QStringLiteral("saburo@example.jp")));
    // The submission SRV name was asked too; it has no record, so SMTP keeps the user's server.
    EXPECT_TRUE(dns.asked.contains(QStringLiteral("_submissions._tcp.example.jp")));

    // Nothing found: what was filled in goes, the user's box stays.
    typeAddress(QStringLiteral("shiro@nothing.example"));
    // Neither name has a record, so the POP3 value the dialog had filled in goes back to empty.
    QTRY_COMPARE(pop3->text(), QString());
    EXPECT_EQ(smtp->text(), QStringLiteral("smtp.mine.jp:587"));
    EXPECT_FALSE(note->isVisible());

    // 設定 keeps the server file's four lines and the sign-in method in the
    // settings file.
    typeAddress(QStringLiteral("taro@gmail.com"));
    QTest::mouseClick(find<QPushButton>(form, "OKCommand"), Qt::LeftButton);
    EXPECT_EQ(findWindow<OptionForm>(*p, u"OptionForm"), nullptr);
    // SMTP keeps the user's server while POP3 and MAIL come from the gmail fill. APOP=0 is written
    // because the box was never checked.
    EXPECT_EQ(readAll(serverFile()),
              "SMTP=smtp.mine.jp:587\r\nPOP3=pop.gmail.com:995\r\nMAIL=taro@gmail.com\r\nAPOP=0\r\n");
    // AppPassword is stored as SIGNIN=1, and p->options().signIn agrees straight away.
    EXPECT_TRUE(settingLines(settingsPath()).contains(QStringLiteral("SIGNIN=1")));
    EXPECT_EQ(p->options().signIn, 1);

    // No ID saved: the account dialog starts with the user name the
    // provider wants.
    QTest::mouseClick(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command1"), Qt::LeftButton);
    // No NAME has been saved yet, so the ID box is filled with the full address, the user name
    // gmail expects.
    IdPassForm *account = findWindow<IdPassForm>(*p, u"IdPassForm");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->idText(), QStringLiteral("taro@gmail.com"));
}

// Servers loaded from the file are the user's: an address typed later
// fills nothing in; a settings file without SIGNIN reads as the password.
TEST_F(DialogTest, AddressDoesNotReplaceLoadedServers)
{
    // Servers loaded from this file count as the user's own.
    writeAll(serverFile(), "SMTP=smtp.example.jp\r\nPOP3=pop.example.jp\r\nMAIL=taro@example.jp\r\nAPOP=0\r\n");
    auto p = startProgram();
    // A settings file with no SIGNIN line reads as 0, the password.
    EXPECT_EQ(p->options().signIn, 0);
    QTest::mouseClick(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command2"), Qt::LeftButton);
    OptionForm *form = findWindow<OptionForm>(*p, u"OptionForm");
    ASSERT_NE(form, nullptr);
    auto *mailBox = find<QLineEdit>(form, "MailText");
    mailBox->clear();
    // Typing a gmail address after the load must leave both loaded servers untouched.
    QTest::keyClicks(mailBox, QStringLiteral("taro@gmail.com"));
    EXPECT_EQ(find<QLineEdit>(form, "Pop3Text")->text(), QStringLiteral("pop.example.jp"));
    EXPECT_EQ(find<QLineEdit>(form, "SmtpText")->text(), QStringLiteral("smtp.example.jp"));
    // The sign-in method is filled (the user did not choose one) and the
    // note still tells what the provider wants.
    EXPECT_EQ(find<QComboBox>(form, "SignInCombo")->currentData().toInt(), int(mail::SignIn::AppPassword));
    EXPECT_TRUE(find<QLabel>(form, "FoundLabel")->text().contains(QStringLiteral("アプリ パスワード")));
}

// The sign-in method read back from the settings file: a stored choice is
// shown; a missing or unknown value is the password, as before.
TEST_F(DialogTest, SignInMethodReadsBackAndUnknownValuesMeanThePassword)
{
    // Servers are present, so the server dialog does not open on start; only the settings file
    // changes from case to case.
    writeAll(serverFile(), "SMTP=smtp.example.jp\r\nPOP3=pop.example.jp\r\nMAIL=taro@example.jp\r\nAPOP=0\r\n");
    // Each pair is a stored line and the value it must read as. The empty file, the out-of-range
    // values 7 and -1 and the non-numeric x all read as 0.
    const std::pair<const char *, int> cases[] = {{"", 0},
                                                  {"SIGNIN=2\r\n", 2},
                                                  {"SIGNIN=1\r\n", 1},
                                                  {"SIGNIN=7\r\n", 0},
                                                  {"SIGNIN=-1\r\n", 0},
                                                  {"SIGNIN=x\r\n", 0}};
    for (const auto &[line, expected] : cases) {
        SCOPED_TRACE(line);
        // The settings file is rewritten under [EXEINI] before each start.
        writeAll(settingsPath(), QByteArray("[EXEINI]\r\n") + line);
        auto p = startProgram();
        EXPECT_EQ(p->options().signIn, expected);
        QTest::mouseClick(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command2"), Qt::LeftButton);
        OptionForm *form = findWindow<OptionForm>(*p, u"OptionForm");
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(find<QComboBox>(form, "SignInCombo")->currentData().toInt(), expected);
        // Closing the main window ends this case's Program before the next case starts another
        // one.
        mainWindow(*p)->close();
    }
}

TEST_F(DialogTest, AccountSaveBoxOffKeepsTheStoredAccount)
{
    auto p = startProgram();
    // The account dialog follows the server dialog.
    findWindow<OptionForm>(*p, u"OptionForm")->close();
    // Closing the server dialog brings the account dialog up.
    IdPassForm *form = findWindow<IdPassForm>(*p, u"IdPassForm");
    ASSERT_NE(form, nullptr);
    QTest::keyClicks(find<QLineEdit>(form, "IdText"), QStringLiteral("taro"));
    QTest::keyClicks(find<QLineEdit>(form, "PassText"), QStringLiteral("pw1"));
    // The password box hides what is typed.
    EXPECT_EQ(find<QLineEdit>(form, "PassText")->echoMode(), QLineEdit::Password);
    // Return in the password box confirms, just as OK does.
    QTest::keyClick(find<QLineEdit>(form, "PassText"), Qt::Key_Return);
    EXPECT_EQ(findWindow<IdPassForm>(*p, u"IdPassForm"), nullptr);
    EXPECT_EQ(p->currentAccount().id, QStringLiteral("taro"));
    // With the save box off, the file holds only NAME3=0: there is no NAME line and no password.
    EXPECT_EQ(settingLines(accountFile()), QStringList{QStringLiteral("NAME3=0")});
    // Nothing saved means no message box is shown.
    EXPECT_TRUE(boxes.asked.isEmpty());

    // Reopened: nothing stored, nothing filled in.
    QTest::mouseClick(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command1"), Qt::LeftButton);
    form = findWindow<IdPassForm>(*p, u"IdPassForm");
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    // Nothing is filled back in, not even the ID and password used in this run.
    EXPECT_EQ(form->idText(), QString());
    EXPECT_EQ(form->passwordText(), QString());
}

TEST_F(DialogTest, AccountSaveBoxOnStoresAndRefillsWithOneNotice)
{
    auto p = startProgram();
    // The account is saved twice with the box on, and the password differs each round (secret0,
    // secret1), to show the notice comes only once.
    for (int round = 0; round < 2; ++round) {
        IdPassForm *form = loadWindow<IdPassForm>(*p, u"IdPassForm");
        ui::bringUp(loadWindow<IdPassForm>(*p, u"IdPassForm"));
        find<QLineEdit>(form, "IdText")->setText(QStringLiteral("taro"));
        find<QLineEdit>(form, "PassText")->setText(QStringLiteral("secret") + QString::number(round));
        find<QCheckBox>(form, "Check1")->setChecked(true);
        QTest::mouseClick(find<QPushButton>(form, "OKCommand"), Qt::LeftButton);
        EXPECT_EQ(findWindow<IdPassForm>(*p, u"IdPassForm"), nullptr);
    }
    // No keyring: the user is told once that the password lasts this run.
    ASSERT_EQ(boxes.asked.size(), 1);
    // The notice is information, not a warning, and it carries the program's title.
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Information);
    EXPECT_EQ(boxes.asked[0].title, programTitle());
    // The notice never repeats the password.
    EXPECT_FALSE(boxes.asked[0].text.contains(QStringLiteral("secret")));
    const QStringList lines = settingLines(accountFile());
    EXPECT_TRUE(lines.contains(QStringLiteral("NAME=taro")));
    EXPECT_TRUE(lines.contains(QStringLiteral("NAME3=1")));
    // The password is never written to the account file.
    EXPECT_FALSE(readAll(accountFile()).contains("secret"));

    IdPassForm *form = loadWindow<IdPassForm>(*p, u"IdPassForm");
    EXPECT_EQ(form->idText(), QStringLiteral("taro"));
    // The form is refilled with the later round's password, secret1, but the save box starts
    // unchecked.
    EXPECT_EQ(form->passwordText(), QStringLiteral("secret1"));
    EXPECT_FALSE(find<QCheckBox>(form, "Check1")->isChecked());
    // Esc closes without writing.
    const QByteArray before = readAll(accountFile());
    // setBoxes changes both boxes, and Esc must throw the change away.
    form->setBoxes(QStringLiteral("jiro"), QStringLiteral("x"));
    QTest::keyClick(find<QLineEdit>(form, "IdText"), Qt::Key_Escape);
    EXPECT_EQ(findWindow<IdPassForm>(*p, u"IdPassForm"), nullptr);
    // The file is byte-for-byte the same, so nothing was written.
    EXPECT_EQ(readAll(accountFile()), before);
}

// A keyring that refuses the password, as when the user cancels the
// desktop's keyring prompt; it counts what it was asked.
class RefusingKeyring : public mail::PasswordStore {
public:
    // The counter is a caller-owned int held by reference, so it must outlive the keyring; the
    // test reads it while the program holds the store.
    explicit RefusingKeyring(int &calls)
        : calls_(calls)
    {
    }
    // Reporting itself as persistent makes the program explain the keyring before the first save,
    // instead of giving the no-keyring notice.
    bool isPersistent() override { return true; }
    // Every read is counted and fails, returning no value.
    std::optional<QString> read(const QString &, Status *error) override
    {
        ++calls_;
        // The error is filled in only when the caller passes a place for it.
        if (error)
            *error = Status::failure(mail::keyringFailureText(7));
        return std::nullopt;
    }
    // Every write is counted and fails with the same text a read gives.
    Status write(const QString &, const QString &) override
    {
        ++calls_;
        return Status::failure(mail::keyringFailureText(7));
    }
    // Removal succeeds and is not counted.
    Status remove(const QString &) override { return {}; }

private:
    int &calls_;
};

// The first save into the keyring is explained first, once; a keyring that
// refuses is told in plain words and the password lasts this run.
TEST_F(DialogTest, TheKeyringIsExplainedOnceAndARefusalIsToldPlainly)
{
    // Keyring calls are counted over the whole test.
    int calls = 0;
    ProgramOptions o = options();
    // The Program takes ownership of the keyring through its options.
    o.keyring = std::make_unique<RefusingKeyring>(calls);
    writeAll(serverFile(), "POP3=pop.example.jp\r\n");
    Program p(std::move(o));
    ASSERT_EQ(p.start(), 0);
    // Starting the program alone never reaches the keyring.
    EXPECT_EQ(calls, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The list is cleared each round, so only this round's message boxes are compared.
        boxes.asked.clear();
        IdPassForm *form = loadWindow<IdPassForm>(p, u"IdPassForm");
        ui::bringUp(form);
        form->setBoxes(QStringLiteral("taro"), QStringLiteral("pw") + QString::number(round));
        find<QCheckBox>(form, "Check1")->setChecked(true);
        QTest::mouseClick(find<QPushButton>(form, "OKCommand"), Qt::LeftButton);
        EXPECT_EQ(findWindow<IdPassForm>(p, u"IdPassForm"), nullptr);
        QStringList texts;
        // Only the first line of each message is compared.
        for (const MessageRequest &r : boxes.asked)
            texts << r.text.section(u'\n', 0, 0);
        QStringList want;
        // The explanation comes ahead of the refusal only in round 0.
        if (round == 0)
            want << QStringLiteral("パスワードはデスクトップのキーリングに保存します（ファイルには書きません）。");
        want << QStringLiteral("パスワードをキーリングに保存できませんでした。");
        EXPECT_EQ(texts, want);
        // The refusal is told in plain words, with no path in it, so the text contains no slash.
        EXPECT_FALSE(boxes.asked.last().text.contains(u"/")) << boxes.asked.last().text.toStdString();
        EXPECT_EQ(boxes.asked.last().icon, MessageIcon::Warning);
        // Even though the keyring refused, the password typed in this round is kept for the run.
        EXPECT_EQ(p.currentAccount().password, QStringLiteral("pw") + QString::number(round));
    }
    // KEYRINGINFO=1 marks that the explanation has been given.
    EXPECT_TRUE(settingLines(accountFile()).contains(QStringLiteral("KEYRINGINFO=1")));
    EXPECT_FALSE(readAll(accountFile()).contains("pw"));
    // Opened again: the password of this run, no new question to the keyring.
    boxes.asked.clear();
    const int before = calls;
    // Reopening the form shows pw1 from memory; calls is unchanged, so the keyring was not asked
    // again.
    EXPECT_EQ(loadWindow<IdPassForm>(p, u"IdPassForm")->passwordText(), QStringLiteral("pw1"));
    EXPECT_EQ(calls, before);
    EXPECT_TRUE(boxes.asked.isEmpty());
}

// Esc closes the settings window, the address book and the emoticon palette;
// Enter presses 設定 in the server dialog; Tab goes in reading order, and in
// the address book down the boxes before it reaches the paste buttons.
TEST_F(DialogTest, KeysCloseConfirmAndGoInReadingOrder)
{
    auto p = startProgram();
    // Esc is pressed in the focus widget, then deferred deletes are run so a window closed through
    // deleteLater is really gone. The QPointer is null in that case, and a window that is still
    // alive must at least be hidden.
    auto escapeCloses = [](QWidget *window, QWidget *focus) {
        QPointer<QWidget> alive = window;
        QTest::keyClick(focus, Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (const QWidget *still = alive.data())
            return !still->isVisible();
        return true;
    };
    ui::bringUp(loadWindow<SetForm>(*p, u"SetForm"));
    // This is the chain of object names Tab reaches from Command1, eight widgets long, in reading
    // order.
    EXPECT_EQ(tabChain(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command1"), 8),
              QStringLiteral("Command1 Command2 Text2 Check2 Text3 Text4 Text5 Command3"));
    EXPECT_TRUE(escapeCloses(loadWindow<SetForm>(*p, u"SetForm"),
                             find<QLineEdit>(loadWindow<SetForm>(*p, u"SetForm"), "Text2")));

    // Image7 on the main window opens the address book.
    QTest::mouseClick(mainWindow(*p)->findChild<QWidget *>(QStringLiteral("Image7")), Qt::LeftButton);
    FriendForm *book = findWindow<FriendForm>(*p, u"FriendForm");
    ASSERT_NE(book, nullptr);
    // From Text4, Tab goes through the boxes Text2 and Text50 before the paste buttons Command3
    // and Command4.
    EXPECT_EQ(tabChain(find<QLineEdit>(book, "Text4"), 6),
              QStringLiteral("Text4 Text2 Text50 Command3 Command4 MailListView"));
    EXPECT_TRUE(escapeCloses(book, find<QLineEdit>(book, "Text2")));

    QTest::mouseClick(mainWindow(*p)->findChild<QWidget *>(QStringLiteral("Image2")), Qt::LeftButton);
    // The compose window is found by object name among the visible top-level widgets.
    QWidget *compose = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QStringLiteral("WriteForm"))
            compose = w;
    ASSERT_NE(compose, nullptr);
    // Command8 in the compose window opens the emoticon palette.
    find<QPushButton>(compose, "Command8")->click();
    QWidget *palette = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QStringLiteral("KaoForm"))
            palette = w;
    ASSERT_NE(palette, nullptr);
    // Esc in the palette's text box closes only the palette, and the compose window stays open.
    EXPECT_TRUE(escapeCloses(palette, palette->findChild<QPlainTextEdit *>()));
    EXPECT_TRUE(compose->isVisible());

    QTest::mouseClick(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command2"), Qt::LeftButton);
    OptionForm *servers = findWindow<OptionForm>(*p, u"OptionForm");
    ASSERT_NE(servers, nullptr);
    EXPECT_EQ(tabChain(find<QLineEdit>(servers, "SmtpText"), 6),
              QStringLiteral("SmtpText Pop3Text MailText ApopCheck OKCommand CancelCommand"));
    find<QLineEdit>(servers, "SmtpText")->setText(QStringLiteral("smtp.example.jp"));
    // Return pressed in MailText, not on a button, confirms with 設定 and writes the file.
    QTest::keyClick(find<QLineEdit>(servers, "MailText"), Qt::Key_Return);
    EXPECT_EQ(findWindow<OptionForm>(*p, u"OptionForm"), nullptr);
    EXPECT_TRUE(readAll(serverFile()).contains("SMTP=smtp.example.jp\r\n"));

    ui::bringUp(loadWindow<IdPassForm>(*p, u"IdPassForm"));
    EXPECT_EQ(tabChain(find<QLineEdit>(loadWindow<IdPassForm>(*p, u"IdPassForm"), "IdText"), 5),
              QStringLiteral("IdText PassText Check1 OKCommand CancelCommand"));
    // Enter on a focused button presses that button: Cancel writes nothing.
    QPushButton *cancel = find<QPushButton>(loadWindow<IdPassForm>(*p, u"IdPassForm"), "CancelCommand");
    const QByteArray before = readAll(accountFile());
    find<QLineEdit>(loadWindow<IdPassForm>(*p, u"IdPassForm"), "IdText")->setText(QStringLiteral("jiro"));
    // Return in a text box confirms, so focus has to be on Cancel before Return is pressed.
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key_Return);
    EXPECT_EQ(findWindow<IdPassForm>(*p, u"IdPassForm"), nullptr);
    // The file is unchanged, so jiro was thrown away.
    EXPECT_EQ(readAll(accountFile()), before);
}

// サインイン beside the sign-in method: for Microsoft's sign-in only, and
// without a client ID it says what is missing rather than open a browser;
// an automatic check with that method never opens one either.
TEST_F(DialogTest, SignInButtonAndAutomaticCheckWithMicrosoftSignIn)
{
    auto p = startProgram();
    OptionForm *form = findWindow<OptionForm>(*p, u"OptionForm");
    ASSERT_NE(form, nullptr);
    auto *button = find<QPushButton>(form, "SignInCommand");
    // The button is hidden while the chosen method is not Microsoft's sign-in.
    EXPECT_FALSE(button->isVisible());
    // An outlook.jp address selects Microsoft's sign-in, and that shows the button.
    QTest::keyClicks(find<QLineEdit>(form, "MailText"), QStringLiteral("hanako@outlook.jp"));
    EXPECT_TRUE(button->isVisible());
    const qsizetype before = boxes.asked.size();
    button->click();
    // Without a client ID, exactly one message box explains what is missing.
    ASSERT_EQ(boxes.asked.size(), before + 1);
    EXPECT_TRUE(boxes.asked.last().text.contains(QStringLiteral("クライアント ID が設定されていません")))
        << boxes.asked.last().text.toStdString();
    // opened stays empty, so nothing was handed to a browser.
    EXPECT_TRUE(opened.isEmpty());

    // The dialog is saved with the Microsoft method chosen.
    find<QPushButton>(form, "OKCommand")->click();
    ASSERT_EQ(p->options().signIn, int(mail::SignIn::Microsoft));
    const ProfileFile settings(settingsPath());
    // A client ID and an account name are written straight into the files, so sign-in now has what
    // it needs.
    ASSERT_TRUE(settings.writeText(kSettingsSection, u"OAUTHCLIENT", u"11111111-2222-3333-4444-555555555555").ok());
    ASSERT_TRUE(ProfileFile(accountFile()).writeText(kSettingsSection, u"NAME", u"hanako@outlook.jp").ok());
    const qsizetype beforeCheck = boxes.asked.size();
    // An automatic check asks the user to sign in, with one message box, rather than open a
    // browser.
    p->CheckMail(true);
    ASSERT_EQ(boxes.asked.size(), beforeCheck + 1);
    EXPECT_TRUE(boxes.asked.last().text.contains(QStringLiteral("サインインが必要です")))
        << boxes.asked.last().text.toStdString();
    EXPECT_TRUE(opened.isEmpty());

    // サインイン opens the browser, and a notice waits in front of the
    // program until the sign-in comes back; its キャンセル ends the wait.
    bool noticeShown = false;
    // click() returns only after the wait ends, so the notice is looked for from a timer that
    // fires while it is waiting.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *notice = qobject_cast<QProgressDialog *>(w);
            if (notice && notice->objectName() == u"SignInWait" && notice->isVisible()) {
                // This records whether the notice blocks the rest of the program while it is up.
                noticeShown = notice->isModal();
                // The timer is stopped before the click, so the handler acts only once.
                look.stop();
                // The notice's push button is its キャンセル.
                if (auto *key = notice->findChild<QPushButton *>())
                    key->click();
            }
        }
    });
    look.start(50);
    const qsizetype beforeSignIn = boxes.asked.size();
    button->click();
    EXPECT_TRUE(noticeShown);
    // The browser was opened exactly once for the sign-in.
    EXPECT_EQ(opened.size(), 1);
    ASSERT_EQ(boxes.asked.size(), beforeSignIn + 1);
    EXPECT_TRUE(boxes.asked.last().text.contains(QStringLiteral("サインインを取り消しました")))
        << boxes.asked.last().text.toStdString();
}
