// The server dialog and the account dialog (offscreen).
#include "addressbook/friendform.h"
#include "app/mainform.h"
#include "app/program.h"
#include "mail/truststore.h"
#include "settings/idpassform.h"
#include "settings/optionform.h"
#include "settings/setform.h"
#include "support/fakes.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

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

TEST_F(DialogTest, ServerDialogRoundTripWithApop)
{
    {
        auto p = startProgram();
        OptionForm *form = findWindow<OptionForm>(*p, u"OptionForm");
        ASSERT_NE(form, nullptr);
        QTest::keyClicks(find<QLineEdit>(form, "SmtpText"), QStringLiteral("smtp.example.jp"));
        QTest::keyClicks(find<QLineEdit>(form, "Pop3Text"), QStringLiteral("pop.example.jp:110"));
        QTest::keyClicks(find<QLineEdit>(form, "MailText"), QStringLiteral("taro@example.jp"));
        find<QCheckBox>(form, "ApopCheck")->setChecked(true);
        QTest::mouseClick(find<QPushButton>(form, "OKCommand"), Qt::LeftButton);
        EXPECT_EQ(findWindow<OptionForm>(*p, u"OptionForm"), nullptr);
        EXPECT_EQ(readAll(serverFile()),
                  "SMTP=smtp.example.jp\r\nPOP3=pop.example.jp:110\r\nMAIL=taro@example.jp\r\nAPOP=1\r\n");
        EXPECT_EQ(p->serverSettings().pop3, QStringLiteral("pop.example.jp:110"));
        EXPECT_EQ(p->serverSettings().apop, 1);
        mainWindow(*p)->close();
    }
    // After a restart: no server dialog by itself; the settings window's
    // button shows the values again; Esc leaves the file alone.
    auto p = startProgram();
    EXPECT_EQ(findWindow<OptionForm>(*p, u"OptionForm"), nullptr);
    QTest::mouseClick(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command2"), Qt::LeftButton);
    OptionForm *form = findWindow<OptionForm>(*p, u"OptionForm");
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(find<QCheckBox>(form, "ApopCheck")->isChecked());
    EXPECT_EQ(find<QLineEdit>(form, "SmtpText")->text(), QStringLiteral("smtp.example.jp"));
    EXPECT_EQ(find<QLineEdit>(form, "MailText")->text(), QStringLiteral("taro@example.jp"));
    find<QLineEdit>(form, "Pop3Text")->setText(QStringLiteral("changed"));
    QTest::keyClick(find<QLineEdit>(form, "Pop3Text"), Qt::Key_Escape);
    EXPECT_EQ(findWindow<OptionForm>(*p, u"OptionForm"), nullptr);
    EXPECT_EQ(p->serverSettings().pop3, QStringLiteral("pop.example.jp:110"));
    EXPECT_TRUE(readAll(serverFile()).contains("POP3=pop.example.jp:110\r\n"));
}

TEST_F(DialogTest, ServerDialogShowsAndTakesBackTheConsentToSendThePasswordInClear)
{
    writeAll(serverFile(), "SMTP=smtp.example.jp\r\nPOP3=pop.example.jp\r\nMAIL=taro@example.jp\r\nAPOP=0\r\n");
    const mail::ServerAddress pop{QStringLiteral("pop.example.jp"), 110, false};
    {
        // No consent: no row for it.
        auto p = startProgram();
        QTest::mouseClick(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command2"), Qt::LeftButton);
        ASSERT_NE(findWindow<OptionForm>(*p, u"OptionForm"), nullptr);
        EXPECT_FALSE(find<QCheckBox>(findWindow<OptionForm>(*p, u"OptionForm"), "PlainCheck")->isVisible());
        mainWindow(*p)->close();
    }
    ASSERT_TRUE(mail::TrustStore(path(QStringLiteral("★MailData/trust.ini"))).setClearTextConsent(pop, true).ok());
    auto p = startProgram();
    QTest::mouseClick(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command2"), Qt::LeftButton);
    OptionForm *form = findWindow<OptionForm>(*p, u"OptionForm");
    ASSERT_NE(form, nullptr);
    QCheckBox *plain = find<QCheckBox>(form, "PlainCheck");
    EXPECT_TRUE(plain->isVisible());
    EXPECT_TRUE(plain->isChecked());
    plain->setChecked(false);
    QTest::mouseClick(find<QPushButton>(form, "OKCommand"), Qt::LeftButton);
    EXPECT_EQ(findWindow<OptionForm>(*p, u"OptionForm"), nullptr);
    EXPECT_FALSE(p->trustStore().entry(pop).clearTextConsent);
}

TEST_F(DialogTest, ServerFileThatCannotBeWrittenIsReported)
{
    QDir().mkpath(serverFile()); // a folder where the file should be
    auto p = startProgram();
    OptionForm *form = findWindow<OptionForm>(*p, u"OptionForm");
    ASSERT_NE(form, nullptr);
    find<QLineEdit>(form, "Pop3Text")->setText(QStringLiteral("pop.example.jp"));
    QTest::mouseClick(find<QPushButton>(form, "OKCommand"), Qt::LeftButton);
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(boxes.asked[0].text.contains(QStringLiteral("zorpex.ini"))) << boxes.asked[0].text.toStdString();
    EXPECT_EQ(findWindow<OptionForm>(*p, u"OptionForm"), form); // still open
}

TEST_F(DialogTest, AccountSaveBoxOffKeepsTheStoredAccount)
{
    auto p = startProgram();
    IdPassForm *form = findWindow<IdPassForm>(*p, u"IdPassForm");
    ASSERT_NE(form, nullptr);
    QTest::keyClicks(find<QLineEdit>(form, "IdText"), QStringLiteral("taro"));
    QTest::keyClicks(find<QLineEdit>(form, "PassText"), QStringLiteral("pw1"));
    EXPECT_EQ(find<QLineEdit>(form, "PassText")->echoMode(), QLineEdit::Password);
    QTest::keyClick(find<QLineEdit>(form, "PassText"), Qt::Key_Return);
    EXPECT_EQ(findWindow<IdPassForm>(*p, u"IdPassForm"), nullptr);
    EXPECT_EQ(p->currentAccount().id, QStringLiteral("taro"));
    EXPECT_EQ(settingLines(accountFile()), QStringList{QStringLiteral("NAME3=0")});
    EXPECT_TRUE(boxes.asked.isEmpty());

    // Reopened: nothing stored, nothing filled in.
    QTest::mouseClick(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command1"), Qt::LeftButton);
    form = findWindow<IdPassForm>(*p, u"IdPassForm");
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->idText(), QString());
    EXPECT_EQ(form->passwordText(), QString());
}

TEST_F(DialogTest, AccountSaveBoxOnStoresAndRefillsWithOneNotice)
{
    auto p = startProgram();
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
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Information);
    EXPECT_EQ(boxes.asked[0].title, programTitle());
    EXPECT_FALSE(boxes.asked[0].text.contains(QStringLiteral("secret")));
    const QStringList lines = settingLines(accountFile());
    EXPECT_TRUE(lines.contains(QStringLiteral("NAME=taro")));
    EXPECT_TRUE(lines.contains(QStringLiteral("NAME3=1")));
    EXPECT_FALSE(readAll(accountFile()).contains("secret"));

    IdPassForm *form = loadWindow<IdPassForm>(*p, u"IdPassForm");
    EXPECT_EQ(form->idText(), QStringLiteral("taro"));
    EXPECT_EQ(form->passwordText(), QStringLiteral("secret1"));
    EXPECT_FALSE(find<QCheckBox>(form, "Check1")->isChecked());
    // Esc closes without writing.
    const QByteArray before = readAll(accountFile());
    form->setBoxes(QStringLiteral("jiro"), QStringLiteral("x"));
    QTest::keyClick(find<QLineEdit>(form, "IdText"), Qt::Key_Escape);
    EXPECT_EQ(findWindow<IdPassForm>(*p, u"IdPassForm"), nullptr);
    EXPECT_EQ(readAll(accountFile()), before);
}

// Esc closes the settings window, the address book and the emoticon palette;
// Enter presses 設定 in the server dialog; Tab goes in reading order, and in
// the address book down the boxes before it reaches the paste buttons.
TEST_F(DialogTest, KeysCloseConfirmAndGoInReadingOrder)
{
    auto p = startProgram();
    auto escapeCloses = [](QWidget *window, QWidget *focus) {
        QPointer<QWidget> alive = window;
        QTest::keyClick(focus, Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (const QWidget *still = alive.data())
            return !still->isVisible();
        return true;
    };
    ui::bringUp(loadWindow<SetForm>(*p, u"SetForm"));
    EXPECT_EQ(tabChain(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command1"), 4),
              QStringLiteral("Command1 Command2 Text2 Check2"));
    EXPECT_TRUE(escapeCloses(loadWindow<SetForm>(*p, u"SetForm"),
                             find<QLineEdit>(loadWindow<SetForm>(*p, u"SetForm"), "Text2")));

    QTest::mouseClick(mainWindow(*p)->findChild<QWidget *>(QStringLiteral("Image7")), Qt::LeftButton);
    FriendForm *book = findWindow<FriendForm>(*p, u"FriendForm");
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(tabChain(find<QLineEdit>(book, "Text4"), 6),
              QStringLiteral("Text4 Text2 Text50 Command3 Command4 MailListView"));
    EXPECT_TRUE(escapeCloses(book, find<QLineEdit>(book, "Text2")));

    QTest::mouseClick(mainWindow(*p)->findChild<QWidget *>(QStringLiteral("Image2")), Qt::LeftButton);
    QWidget *compose = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QStringLiteral("WriteForm"))
            compose = w;
    ASSERT_NE(compose, nullptr);
    find<QPushButton>(compose, "Command8")->click();
    QWidget *palette = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QStringLiteral("KaoForm"))
            palette = w;
    ASSERT_NE(palette, nullptr);
    EXPECT_TRUE(escapeCloses(palette, palette->findChild<QPlainTextEdit *>()));
    EXPECT_TRUE(compose->isVisible());

    QTest::mouseClick(find<QPushButton>(loadWindow<SetForm>(*p, u"SetForm"), "Command2"), Qt::LeftButton);
    OptionForm *servers = findWindow<OptionForm>(*p, u"OptionForm");
    ASSERT_NE(servers, nullptr);
    EXPECT_EQ(tabChain(find<QLineEdit>(servers, "SmtpText"), 6),
              QStringLiteral("SmtpText Pop3Text MailText ApopCheck OKCommand CancelCommand"));
    find<QLineEdit>(servers, "SmtpText")->setText(QStringLiteral("smtp.example.jp"));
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
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key_Return);
    EXPECT_EQ(findWindow<IdPassForm>(*p, u"IdPassForm"), nullptr);
    EXPECT_EQ(readAll(accountFile()), before);
}
