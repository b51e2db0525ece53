// Start-up, shutdown and the main window (offscreen).
#include "addressbook/friendform.h"
#include "app/mainform.h"
#include "app/program.h"
#include "compose/writeform.h"
#include "core/cp932.h"
#include "emoticons/kaoform.h"
#include "mail/account.h"
#include "reader/tyakuform.h"
#include "reply/backform.h"
#include "settings/idpassform.h"
#include "settings/optionform.h"
#include "settings/setform.h"
#include "store/recordfile.h"
#include "support/fakes.h"
#include "ui/picturewidgets.h"

#include <QCheckBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::testing;

namespace {

class ProgramTest : public ::testing::Test, public ProgramFixtureBase {
protected:
    // Every settings file written here starts with the [EXEINI] section line, so callers pass only
    // the key lines.
    void writeSettings(const QByteArray &body) { writeAll(settingsPath(), "[EXEINI]\r\n" + body); }

    std::unique_ptr<Program> startProgram()
    {
        auto p = std::make_unique<Program>(options());
        // EXPECT rather than ASSERT because the helper returns a value; the Program comes back
        // even if start() failed, and the test goes on.
        EXPECT_EQ(p->start(), 0);
        return p;
    }

    // Looks up a main-window child by object name; static, so it needs only the Program.
    static QWidget *child(Program &p, const char *name)
    {
        return mainWindow(p)->findChild<QWidget *>(QLatin1String(name));
    }

    // Both the lamp label's pixmap and the reference GIF are turned into ARGB32, because QImage
    // equality also compares formats and the pixels would otherwise never match.
    static QImage lampImage(Program &p)
    {
        return mainWindow(p)
            ->findChild<QLabel *>(QStringLiteral("Image3"))
            ->pixmap()
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    }
    QImage gif(const char *name) const
    {
        return QImage(path(QStringLiteral("★MailData/") + QLatin1String(name))).convertToFormat(QImage::Format_ARGB32);
    }
};

} // namespace

TEST_F(ProgramTest, FirstStartShowsBothDialogsOneAfterTheOtherAndTheCloseWritesTheKeys)
{
    // Only an empty NAME line is present, so every option takes its default and no server list or
    // account exists.
    writeSettings("NAME=\r\n");
    auto p = startProgram();
    MainForm *main = mainWindow(*p);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("ノルヴィク Ver 1.0"));
    EXPECT_EQ(main->size(), QSize(159, 398));
    EXPECT_FALSE(main->explanationBox()->isChecked());
    EXPECT_FALSE(main->keepOnServerBox()->isChecked());
    EXPECT_FALSE(loadWindow<SetForm>(*p, u"SetForm")->autoShowBox()->isChecked());
    EXPECT_FALSE(loadWindow<SetForm>(*p, u"SetForm")->isVisible());
    EXPECT_EQ(loadWindow<SetForm>(*p, u"SetForm")->intervalText(), QStringLiteral("0"));
    // Picture2 is the default theme picture and Picture3 is hidden; Image9 shows nothing because
    // NAME names no picture file.
    EXPECT_TRUE(child(*p, "Picture2")->isVisible());
    EXPECT_FALSE(child(*p, "Picture3")->isVisible());
    EXPECT_TRUE(main->findChild<norvik::ui::PictureButton *>(QStringLiteral("Image9"))->pixmap().isNull());
    EXPECT_EQ(main->totalBox()->text(), QStringLiteral("0"));
    EXPECT_EQ(main->newMailBox()->text(), QString());
    // The first start creates the received-mail file with 0 bytes, so the total reads 0 while the
    // new-mail box stays empty until a check runs.
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("★MailData/zpxdata2.data"))));
    EXPECT_EQ(QFileInfo(path(QStringLiteral("★MailData/zpxdata2.data"))).size(), 0);
    // The server dialog first, in front and with the keyboard; the account
    // dialog only when it has closed, then in front with the keyboard in
    // its first box. Typing never goes into a box behind another window.
    OptionForm *servers = findWindow<OptionForm>(*p, u"OptionForm");
    ASSERT_NE(servers, nullptr);
    EXPECT_TRUE(servers->isVisible());
    // The server dialog stays on top; QTRY_COMPARE waits until it really holds the keyboard, and
    // its focus must be in SmtpText.
    EXPECT_TRUE(servers->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(findWindow<IdPassForm>(*p, u"IdPassForm"), nullptr);
    QTRY_COMPARE(QApplication::activeWindow(), servers);
    EXPECT_EQ(servers->focusWidget(), servers->findChild<QWidget *>(QStringLiteral("SmtpText")));
    // Escape closes the server dialog, and only then may the account dialog exist; it must become
    // the active window with IdText focused.
    QTest::keyClick(servers, Qt::Key_Escape);
    EXPECT_EQ(findWindow<OptionForm>(*p, u"OptionForm"), nullptr);
    IdPassForm *account = findWindow<IdPassForm>(*p, u"IdPassForm");
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(account->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), account);
    EXPECT_EQ(account->focusWidget(), account->findChild<QWidget *>(QStringLiteral("IdText")));
    // The keys go to whatever widget has the focus, so the id box only reads taro if the typing
    // really landed there.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("taro"));
    EXPECT_EQ(account->idText(), QStringLiteral("taro"));
    EXPECT_TRUE(boxes.asked.isEmpty());
    // The lamp is green because the interval is 0.
    EXPECT_EQ(lampImage(*p), gif("Green.gif"));

    // Closing ends the program with code 0 and writes exactly these four lines in this order:
    // NAME=, NUMBER=0, NUMBER4=0 and NUMBER6=0.
    main->close();
    EXPECT_EQ(exitCodes, QList<int>{0});
    EXPECT_EQ(settingLines(settingsPath()), (QStringList{QStringLiteral("NAME="), QStringLiteral("NUMBER=0"),
                                                         QStringLiteral("NUMBER4=0"), QStringLiteral("NUMBER6=0")}));
}

// A keyring that notes every call (a locked keyring would prompt on each).
class CountingKeyring : public mail::SessionPasswordStore {
public:
    // The counter belongs to the test; each isPersistent and read call increases it, and read then
    // defers to SessionPasswordStore.
    explicit CountingKeyring(int &calls)
        : calls_(calls)
    {
    }
    bool isPersistent() override
    {
        ++calls_;
        return true;
    }
    std::optional<QString> read(const QString &key, Status *error) override
    {
        ++calls_;
        return SessionPasswordStore::read(key, error);
    }

private:
    int &calls_;
};

// With an account saved, start-up shows the main window without asking the
// keyring (whose unlock prompt would come before any window); the password
// is read when it is needed.
TEST_F(ProgramTest, StartShowsTheMainWindowWithoutTouchingTheKeyring)
{
    // A server list and an account file with NAME=taro and NAME3=1 but no password, so nothing at
    // start-up needs the keyring.
    writeAll(path(QStringLiteral("zorpex.ini")), "POP3=pop.example.jp\r\n");
    writeAll(path(QStringLiteral("★MailData/iniIdPass.ini")), "[EXEINI]\r\nNAME=taro\r\nNAME3=1\r\n");
    int calls = 0;
    ProgramOptions o = options();
    o.keyring = std::make_unique<CountingKeyring>(calls);
    Program p(std::move(o));
    ASSERT_EQ(p.start(), 0);
    EXPECT_TRUE(mainWindow(p)->isVisible());
    EXPECT_EQ(findWindow<IdPassForm>(p, u"IdPassForm"), nullptr);
    EXPECT_EQ(findWindow<OptionForm>(p, u"OptionForm"), nullptr);
    // The main window is up, no dialog is shown, and the keyring has not been called once.
    EXPECT_EQ(calls, 0);
    // Loading the account dialog shows the saved id and makes the first keyring calls, which is
    // the point where the password is needed.
    EXPECT_EQ(loadWindow<IdPassForm>(p, u"IdPassForm")->idText(), QStringLiteral("taro"));
    EXPECT_GT(calls, 0);
}

TEST_F(ProgramTest, OptionsComeBackFromTheSettingsFile)
{
    // The four keys map to the explanation box (NUMBER), auto-show (NUMBER2), keep-on-server
    // (NUMBER3) and the interval (NUMBER4=5); a nonzero interval turns the lamp red.
    writeSettings("NUMBER=1\r\nNUMBER2=1\r\nNUMBER3=1\r\nNUMBER4=5\r\nNAME=\r\n");
    auto p = startProgram();
    EXPECT_TRUE(mainWindow(*p)->explanationBox()->isChecked());
    EXPECT_TRUE(loadWindow<SetForm>(*p, u"SetForm")->autoShowBox()->isChecked());
    EXPECT_TRUE(mainWindow(*p)->keepOnServerBox()->isChecked());
    EXPECT_EQ(loadWindow<SetForm>(*p, u"SetForm")->intervalText(), QStringLiteral("5"));
    EXPECT_EQ(lampImage(*p), gif("Red.gif"));
}

TEST_F(ProgramTest, PinkThemeIsKeptAcrossARestart)
{
    writeSettings("NUMBER6=2\r\n");
    // The first run reads NUMBER6=2 from the file and writes it back at its close; the second run
    // starts from what the first wrote, so both must show Picture3.
    for (int run = 0; run < 2; ++run) {
        auto p = startProgram();
        EXPECT_FALSE(child(*p, "Picture2")->isVisible());
        EXPECT_TRUE(child(*p, "Picture3")->isVisible());
        mainWindow(*p)->close();
        EXPECT_TRUE(settingLines(settingsPath()).contains(QStringLiteral("NUMBER6=2")));
    }
}

TEST_F(ProgramTest, DoubleClicksSwitchTheThemeBackAndForth)
{
    auto p = startProgram();
    // A double click at (80, 345) on the shown picture switches to the other one and back; the
    // close then writes NUMBER6=1 for Picture2.
    QTest::mouseDClick(child(*p, "Picture2"), Qt::LeftButton, {}, QPoint(80, 345));
    EXPECT_TRUE(child(*p, "Picture3")->isVisible());
    EXPECT_FALSE(child(*p, "Picture2")->isVisible());
    QTest::mouseDClick(child(*p, "Picture3"), Qt::LeftButton, {}, QPoint(80, 345));
    EXPECT_TRUE(child(*p, "Picture2")->isVisible());
    mainWindow(*p)->close();
    EXPECT_TRUE(settingLines(settingsPath()).contains(QStringLiteral("NUMBER6=1")));
}

TEST_F(ProgramTest, TotalIsTheRecordCountOfTheReceivedMailFile)
{
    // Records are 32,284 bytes each, so a file of 3 × 32,284 = 96,852 bytes counts as 3 mails in
    // the total box.
    writeAll(path(QStringLiteral("★MailData/zpxdata2.data")), QByteArray(3 * 32284, ' '));
    auto p = startProgram();
    EXPECT_EQ(mainWindow(*p)->totalBox()->text(), QStringLiteral("3"));
}

TEST_F(ProgramTest, MissingDataFolderEndsWithAMessage)
{
    // Without the data folder, start() must fail, raise one critical box naming ★MailData and
    // leave no main window on screen.
    QDir(path(QStringLiteral("★MailData"))).removeRecursively();
    Program p(options());
    EXPECT_NE(p.start(), 0);
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Critical);
    EXPECT_TRUE(boxes.asked[0].text.contains(QStringLiteral("★MailData")));
    EXPECT_EQ(p.existingMainForm() == nullptr || !p.existingMainForm()->isVisible(), true);
}

TEST_F(ProgramTest, ClosingTheMainWindowKeepsTheOldAutoShowValue)
{
    writeSettings("NUMBER2=0\r\n");
    auto p = startProgram();
    ui::bringUp(loadWindow<SetForm>(*p, u"SetForm"));
    // Auto-show and the interval are changed in the open settings window, but only the main window
    // is closed.
    loadWindow<SetForm>(*p, u"SetForm")->autoShowBox()->setChecked(true);
    loadWindow<SetForm>(*p, u"SetForm")->intervalBox()->setText(QStringLiteral(" 7"));
    mainWindow(*p)->close();
    const QStringList lines = settingLines(settingsPath());
    // Closing the main window keeps NUMBER2 at its old 0 yet writes the interval, with or without
    // its leading space.
    EXPECT_TRUE(lines.contains(QStringLiteral("NUMBER2=0")));
    EXPECT_TRUE(lines.contains(QStringLiteral("NUMBER4= 7")) || lines.contains(QStringLiteral("NUMBER4=7")));
}

TEST_F(ProgramTest, SettingsWindowCloseWritesBackAndComesBackHidden)
{
    auto p = startProgram();
    ui::bringUp(loadWindow<SetForm>(*p, u"SetForm"));
    SetForm *form = loadWindow<SetForm>(*p, u"SetForm");
    // The lamp follows the interval box at once on each edit: red for 5, green when the box is
    // empty.
    form->intervalBox()->setText(QStringLiteral("5"));
    EXPECT_EQ(lampImage(*p), gif("Red.gif")); // at once, on the edit
    form->intervalBox()->setText(QString());
    EXPECT_EQ(lampImage(*p), gif("Green.gif"));
    form->intervalBox()->setText(QStringLiteral(" 3 "));
    form->autoShowBox()->setChecked(true);
    // Closing the settings window writes the trimmed interval, NUMBER4=3, and NUMBER2=1, and
    // destroys the window.
    form->close();
    EXPECT_EQ(findWindow<SetForm>(*p, u"SetForm"), nullptr);
    const QStringList lines = settingLines(settingsPath());
    EXPECT_TRUE(lines.contains(QStringLiteral("NUMBER4=3")));
    EXPECT_TRUE(lines.contains(QStringLiteral("NUMBER2=1")));

    // Automatic checking goes on with the values just written; reading
    // them does not load the window again.
    timers.advance(20);
    EXPECT_EQ(findWindow<SetForm>(*p, u"SetForm"), nullptr);
    EXPECT_EQ(p->options().interval, QStringLiteral("3"));
    EXPECT_TRUE(p->options().autoShow);
    EXPECT_TRUE(p->autoCheck().tickRunning());
    // The next access loads it, hidden, showing them.
    EXPECT_FALSE(loadWindow<SetForm>(*p, u"SetForm")->isVisible());
    EXPECT_EQ(loadWindow<SetForm>(*p, u"SetForm")->intervalText(), QStringLiteral("3"));
    EXPECT_TRUE(loadWindow<SetForm>(*p, u"SetForm")->autoShowBox()->isChecked());
}

// The mailbox on the server: the three boxes are in force as they are typed
// (the check reads them), written at the close and shown again; a file
// without them shows the old behaviour (kept for ever, no limits).
TEST_F(ProgramTest, ServerBoxSettingsAreWrittenAtTheCloseAndComeBack)
{
    auto p = startProgram();
    SetForm *form = loadWindow<SetForm>(*p, u"SetForm");
    // With no such keys in the file, keep-days is empty and both size boxes show 0; keep-days
    // carries a tool tip.
    EXPECT_EQ(form->keepDaysBox()->text(), QString());
    EXPECT_EQ(form->largeMailBox()->text(), QStringLiteral("0"));
    EXPECT_EQ(form->boxLimitBox()->text(), QStringLiteral("0"));
    EXPECT_FALSE(form->keepDaysBox()->toolTip().isEmpty());
    ui::bringUp(form);
    // Typed values count at once: " 7 " is read as 7 kept days and "20" as 20; "abc" in the box
    // limit is written as BOXMB=0 and shown as 0 when the window comes back.
    form->keepDaysBox()->setText(QStringLiteral(" 7 "));
    form->largeMailBox()->setText(QStringLiteral("20"));
    form->boxLimitBox()->setText(QStringLiteral("abc"));
    EXPECT_EQ(p->options().keptDays(), 7);
    EXPECT_EQ(p->options().largeMail, 20);
    form->close();
    const QStringList lines = settingLines(settingsPath());
    EXPECT_TRUE(lines.contains(QStringLiteral("KEEPDAYS=7")));
    EXPECT_TRUE(lines.contains(QStringLiteral("LARGEMB=20")));
    EXPECT_TRUE(lines.contains(QStringLiteral("BOXMB=0")));
    form = loadWindow<SetForm>(*p, u"SetForm");
    EXPECT_EQ(form->keepDaysBox()->text(), QStringLiteral("7"));
    EXPECT_EQ(form->largeMailBox()->text(), QStringLiteral("20"));
    EXPECT_EQ(form->boxLimitBox()->text(), QStringLiteral("0"));
}

TEST_F(ProgramTest, ReadingTheOptionsNeverLoadsTheSettingsWindow)
{
    writeSettings("NUMBER2=1\r\nNUMBER4=1\r\n");
    auto p = startProgram();
    // The settings window is closed first, so any later load would show up as a non-null
    // findWindow.
    loadWindow<SetForm>(*p, u"SetForm")->close();
    ASSERT_EQ(findWindow<SetForm>(*p, u"SetForm"), nullptr);
    // A whole interval: automatic checking reads the interval, the check
    // reads auto-show and keep-on-server.
    timers.advance(61 * 1000);
    EXPECT_EQ(mainWindow(*p)->newMailBox()->text(), QStringLiteral("0"));
    EXPECT_EQ(findWindow<SetForm>(*p, u"SetForm"), nullptr);
}

TEST_F(ProgramTest, KeepOnServerChangeIsWrittenAtOnce)
{
    auto p = startProgram();
    // Ticking keep-on-server writes NUMBER3=1 at once, with no close needed.
    mainWindow(*p)->keepOnServerBox()->setChecked(true);
    EXPECT_TRUE(settingLines(settingsPath()).contains(QStringLiteral("NUMBER3=1")));
}

TEST_F(ProgramTest, UserPictureFromTheFileDialog)
{
    // Two real 8 × 8 pictures and a text file named .png; the settings file names old.png, so
    // Image9 starts with a picture.
    QImage(8, 8, QImage::Format_RGB32).save(path(QStringLiteral("me.png")));
    QImage(8, 8, QImage::Format_RGB32).save(path(QStringLiteral("old.png")));
    writeAll(path(QStringLiteral("broken.png")), "not a picture");
    writeSettings("NAME=" + path(QStringLiteral("old.png")).toUtf8() + "\r\n");
    auto p = startProgram();
    auto *image9 = mainWindow(*p)->findChild<norvik::ui::PictureButton *>(QStringLiteral("Image9"));
    auto *image15 = mainWindow(*p)->findChild<norvik::ui::PictureButton *>(QStringLiteral("Image15"));
    EXPECT_FALSE(image9->pixmap().isNull());

    // A file that is no picture keeps what is shown.
    files.answers.push_back(path(QStringLiteral("broken.png")));
    QTest::mouseClick(image9, Qt::LeftButton);
    EXPECT_FALSE(image9->pixmap().isNull());
    EXPECT_EQ(mainWindow(*p)->picturePath(), path(QStringLiteral("old.png")));
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Warning);

    // Choosing me.png fills Image15 too and becomes the saved path; the dialog that was used is an
    // open-file dialog.
    files.answers.push_back(path(QStringLiteral("me.png")));
    QTest::mouseClick(image9, Qt::LeftButton);
    EXPECT_FALSE(image15->pixmap().isNull());
    EXPECT_EQ(mainWindow(*p)->picturePath(), path(QStringLiteral("me.png")));
    EXPECT_EQ(files.asked.last().kind, FileDialogKind::Open);

    // Cancel: the dialog's name is still the last choice.
    files.answers.push_back(std::nullopt);
    QTest::mouseClick(image9, Qt::LeftButton);
    EXPECT_EQ(mainWindow(*p)->picturePath(), path(QStringLiteral("me.png")));
    EXPECT_EQ(files.asked.last().fileName, path(QStringLiteral("me.png")));
}

TEST_F(ProgramTest, CancelOnTheFirstPictureChoiceEmptiesThePictures)
{
    QImage(8, 8, QImage::Format_RGB32).save(path(QStringLiteral("old.png")));
    writeSettings("NAME=" + path(QStringLiteral("old.png")).toUtf8() + "\r\n");
    auto p = startProgram();
    // Cancelling the very first choice, here made through Image15, empties both pictures, and the
    // close writes an empty NAME=.
    files.answers.push_back(std::nullopt);
    QTest::mouseClick(mainWindow(*p)->findChild<norvik::ui::PictureButton *>(QStringLiteral("Image15")),
                      Qt::LeftButton);
    EXPECT_TRUE(mainWindow(*p)->findChild<norvik::ui::PictureButton *>(QStringLiteral("Image9"))->pixmap().isNull());
    EXPECT_TRUE(mainWindow(*p)->findChild<norvik::ui::PictureButton *>(QStringLiteral("Image15"))->pixmap().isNull());
    mainWindow(*p)->close();
    EXPECT_TRUE(settingLines(settingsPath()).contains(QStringLiteral("NAME=")));
}

TEST_F(ProgramTest, KeysOpenTheirWindows)
{
    auto p = startProgram();
    // Image6 opens the settings window; Image8 opens one URL, the maker page, through the recorded
    // `opened` list.
    QTest::mouseClick(child(*p, "Image6"), Qt::LeftButton);
    EXPECT_TRUE(loadWindow<SetForm>(*p, u"SetForm")->isVisible());
    QTest::mouseClick(child(*p, "Image8"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(kMakerPageUrl.toString()));
    // These three keys must leave WriteForm, FriendForm and TyakuForm visible, in any pairing of
    // key to window.
    QTest::mouseClick(child(*p, "Image2"), Qt::LeftButton);
    QTest::mouseClick(child(*p, "Image7"), Qt::LeftButton);
    QTest::mouseClick(child(*p, "Image5"), Qt::LeftButton);
    QStringList shown;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            shown << w->objectName();
    for (const char *name : {"WriteForm", "FriendForm", "TyakuForm"})
        EXPECT_TRUE(shown.contains(QLatin1String(name))) << name;
}

TEST_F(ProgramTest, AutomaticCheckRunsFromTheIntervalBox)
{
    auto p = startProgram();
    // An interval of 1 minute: nothing at 59 s, so the new-mail box stays empty; after 2 s more,
    // at 61 s, one check has run.
    loadWindow<SetForm>(*p, u"SetForm")->intervalBox()->setText(QStringLiteral("1"));
    timers.advance(59 * 1000);
    EXPECT_EQ(mainWindow(*p)->newMailBox()->text(), QString());
    timers.advance(2000);
    // No POP3 server: the check only shows 0 new mails.
    EXPECT_EQ(mainWindow(*p)->newMailBox()->text(), QStringLiteral("0"));
    EXPECT_EQ(mainWindow(*p)->statusBox()->text(), QStringLiteral("0"));

    // Hovering over the option box shows its explanation as its tool tip and
    // leaves the minute count alone.
    QEvent enter(QEvent::Enter);
    // Entering the explanation box must not overwrite the status box, and its tool tip must equal
    // explanationHelpText().
    QApplication::sendEvent(mainWindow(*p)->explanationBox(), &enter);
    EXPECT_EQ(mainWindow(*p)->statusBox()->text(), QStringLiteral("0"));
    EXPECT_EQ(mainWindow(*p)->explanationBox()->toolTip(), explanationHelpText());
}

TEST_F(ProgramTest, ReplyAndRegisterSenderFromTheReceivedMail)
{
    // One received record is written to disk before start-up, so the received list has one row to
    // reply to and register.
    store::MailFile file(path(QStringLiteral("★MailData/zpxdata2.data")), QString());
    store::MailRecord &r = file.buffer();
    r.setSubject(QStringLiteral("打ち合わせ"));
    r.setFrom(QStringLiteral("山田 <yamada@example.jp>"));
    r.setDate(QStringLiteral("Mon, 7 Dec 2026"));
    r.setBody(QStringLiteral("来週の件です。"));
    ASSERT_TRUE(file.append().ok());
    auto p = startProgram();
    QTest::mouseClick(child(*p, "Image5"), Qt::LeftButton);
    reader::TyakuForm *received = loadWindow<reader::TyakuForm>(*p, u"TyakuForm");
    ASSERT_TRUE(received->isVisible());
    QTreeView *list = received->mailList();
    list->setCurrentIndex(list->model()->index(0, 0));
    received->ShowSelectedMail(0);
    // Command5 opens the reply window: the sender goes to To, the subject gets "Re:" followed by
    // two spaces, and the body is copied as it is.
    received->findChild<QPushButton *>(QStringLiteral("Command5"))->click();
    BackForm *reply = findWindow<BackForm>(*p, u"BackForm");
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(reply->isVisible());
    EXPECT_EQ(reply->windowTitle(), QStringLiteral("返事を書く"));
    EXPECT_EQ(reply->toBox()->text(), QStringLiteral("山田 <yamada@example.jp>"));
    EXPECT_EQ(reply->subjectBox()->text(), QStringLiteral("Re:  打ち合わせ"));
    EXPECT_EQ(reply->bodyBox()->toPlainText(), QStringLiteral("来週の件です。"));

    // The mail is shown again before Command4, which opens the address book with the sender's
    // address and raises no box.
    received->ShowSelectedMail(0);
    received->findChild<QPushButton *>(QStringLiteral("Command4"))->click();
    FriendForm *addresses = findWindow<FriendForm>(*p, u"FriendForm");
    ASSERT_NE(addresses, nullptr);
    EXPECT_TRUE(addresses->isVisible());
    EXPECT_EQ(addresses->addressBox()->text(), QStringLiteral("山田 <yamada@example.jp>"));
    EXPECT_TRUE(boxes.asked.isEmpty());
}

TEST_F(ProgramTest, TheEmoticonPaletteInsertsIntoTheOpenComposeWindow)
{
    // One emoticon file holding (^_^) is placed in the emoticon folder before start-up.
    QDir().mkpath(path(QStringLiteral("顔文字データ")));
    writeAll(path(QStringLiteral("顔文字データ/Kao1.txt")), "(^_^)\r\n");
    auto p = startProgram();
    QTest::mouseClick(child(*p, "Image2"), Qt::LeftButton);
    WriteForm *compose = nullptr;
    KaoForm *palette = nullptr;
    // Finds the visible compose window among the top-level windows; a null result ends the test at
    // the ASSERT that follows.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == QStringLiteral("WriteForm"))
            compose = qobject_cast<WriteForm *>(w);
    }
    ASSERT_NE(compose, nullptr);
    EXPECT_EQ(compose->windowTitle(), QStringLiteral("新規作成"));
    // Command8 in the compose window opens the palette; selecting all of its text and inserting
    // must put (^_^) into the compose body.
    compose->findChild<QPushButton *>(QStringLiteral("Command8"))->click();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == QStringLiteral("KaoForm"))
            palette = qobject_cast<KaoForm *>(w);
    }
    ASSERT_NE(palette, nullptr);
    palette->emoticonBox()->selectAll();
    palette->insertIntoCompose();
    EXPECT_TRUE(compose->bodyBox()->toPlainText().contains(QStringLiteral("(^_^)")));
}

// Typed mail in the compose and the reply window, closed the way the title
// bar closes them, with each answer to the question; the held-mail file is
// read back from disk.
TEST_F(ProgramTest, ClosingTypedMailAsksToKeepItDiscardItOrGoBack)
{
    // A mail to reply to, stored before start-up; the held-mail file is opened by the test and
    // re-read from disk for every count.
    store::MailFile received(path(QStringLiteral("★MailData/zpxdata2.data")), QString());
    received.buffer().setSubject(QStringLiteral("打ち合わせ"));
    received.buffer().setFrom(QStringLiteral("yamada@example.jp"));
    received.buffer().setBody(QStringLiteral("来週の件です。"));
    ASSERT_TRUE(received.append().ok());
    store::MailFile held(path(QStringLiteral("★MailData/zpxdata10.data")), QString());
    auto p = startProgram();

    // Image2 is clicked and the first visible WriteForm is returned as a ui::Form, or null if none
    // is open.
    auto openCompose = [&]() -> ui::Form * {
        QTest::mouseClick(child(*p, "Image2"), Qt::LeftButton);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == QStringLiteral("WriteForm"))
                return qobject_cast<ui::Form *>(w);
        return nullptr;
    };
    // Opens the received list, shows row 0 and presses Command5, returning the reply window or
    // null.
    auto openReply = [&]() -> ui::Form * {
        QTest::mouseClick(child(*p, "Image5"), Qt::LeftButton);
        reader::TyakuForm *list = loadWindow<reader::TyakuForm>(*p, u"TyakuForm");
        list->mailList()->setCurrentIndex(list->mailList()->model()->index(0, 0));
        list->ShowSelectedMail(0);
        list->findChild<QPushButton *>(QStringLiteral("Command5"))->click();
        return findWindow<BackForm>(*p, u"BackForm");
    };
    // Japanese comes in as the input method commits it.
    auto type = [](QWidget *w, const QString &text) {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(w, &commit);
    };
    auto box = [](ui::Form *w, const char *name) { return w->findChild<QWidget *>(QLatin1String(name)); };
    const QStringList captions = {QStringLiteral("保留して閉じる"), QStringLiteral("破棄して閉じる"),
                                  QStringLiteral("戻る")};

    // Each case gives the window kind, the answer to the close question, whether the window must
    // close, and whether a held record must appear.
    struct Case {
        bool reply;
        MessageAnswer answer;
        bool closes;
        bool kept;
    };
    // Yes keeps the mail and closes, No throws it away and closes, and Cancel keeps the window
    // open; each runs once for compose and once for reply.
    const Case cases[] = {
        {false, MessageAnswer::Yes, true, true},      {false, MessageAnswer::No, true, false},
        {false, MessageAnswer::Cancel, false, false}, {true, MessageAnswer::Yes, true, true},
        {true, MessageAnswer::No, true, false},       {true, MessageAnswer::Cancel, false, false},
    };
    int heldCount = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.reply ? "reply " : "compose ") << int(c.answer));
        ui::Form *w = c.reply ? openReply() : openCompose();
        ASSERT_NE(w, nullptr);
        // QPointer becomes null once the window is deleted, which is how the test tells a close
        // from a return to the window.
        QPointer<ui::Form> alive = w;
        // The body box is BodyText in the reply window and rtfEd in compose; only compose needs To
        // and subject typed, because the reply arrives with them filled.
        auto *body = qobject_cast<QPlainTextEdit *>(box(w, c.reply ? "BodyText" : "rtfEd"));
        auto *to = qobject_cast<QLineEdit *>(box(w, "ToText"));
        auto *subject = qobject_cast<QLineEdit *>(box(w, "SubjectText"));
        if (!c.reply) {
            QTest::keyClicks(to, QStringLiteral("sato@example.jp"));
            type(subject, QStringLiteral("見積のお願い"));
        }
        // The cursor goes to the start, so in the reply the typed text comes before the copied
        // mail.
        body->moveCursor(QTextCursor::Start);
        type(body, QStringLiteral("長い本文です。\n二行目。"));
        const QString typedBody = body->toPlainText();

        boxes.asked.clear();
        boxes.answers = {c.answer};
        w->close();
        ASSERT_EQ(boxes.asked.size(), 1);
        EXPECT_EQ(boxes.asked[0].title, QStringLiteral("確認"));
        EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Question);
        EXPECT_EQ(boxes.asked[0].buttons, MessageButtons::YesNoCancel);
        EXPECT_EQ(boxes.asked[0].captions, captions);
        // Deferred deletes are run by hand so that a closed window is really gone before `alive`
        // is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(alive.isNull(), c.closes);

        if (c.kept)
            ++heldCount;
        // The held-mail file is counted from disk: after the six cases it holds one record per
        // Yes, so 2.
        EXPECT_EQ(held.count(), heldCount);
        if (c.kept) {
            // The newest record is number heldCount; its body must equal the typed text with each
            // LF turned into CRLF, and its from field holds the To address, sato for compose and
            // yamada for the reply.
            ASSERT_EQ(held.read(heldCount), store::ReadResult::Ok);
            EXPECT_EQ(trimSpaces(held.buffer().subject()),
                      c.reply ? QStringLiteral("Re:  打ち合わせ") : QStringLiteral("見積のお願い"));
            EXPECT_EQ(trimSpaces(held.buffer().from()),
                      c.reply ? QStringLiteral("yamada@example.jp") : QStringLiteral("sato@example.jp"));
            EXPECT_EQ(trimSpaces(held.buffer().body()), QString(typedBody).replace(u'\n', QStringLiteral("\r\n")));
        }
        if (!c.closes) {
            EXPECT_TRUE(w->isVisible());
            EXPECT_EQ(body->toPlainText(), typedBody);
            // Back in the window; the stop button then throws it away unasked.
            boxes.asked.clear();
            // After Cancel, the window's Command3 closes it without asking and stores nothing.
            qobject_cast<QPushButton *>(box(w, "Command3"))->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(alive.isNull());
            EXPECT_TRUE(boxes.asked.isEmpty());
            EXPECT_EQ(held.count(), heldCount);
        }
    }

    // Nothing typed (or everything typed taken back): no question.
    for (bool reply : {false, true}) {
        ui::Form *w = reply ? openReply() : openCompose();
        ASSERT_NE(w, nullptr);
        auto *subject = qobject_cast<QLineEdit *>(box(w, "SubjectText"));
        const QString before = subject->text();
        // Typing x and then Backspace leaves the subject as it was, so the close must ask nothing
        // and delete the window.
        QTest::keyClicks(subject, QStringLiteral("x"));
        QTest::keyClick(subject, Qt::Key_Backspace);
        ASSERT_EQ(subject->text(), before);
        boxes.asked.clear();
        QPointer<ui::Form> alive = w;
        w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull());
        EXPECT_TRUE(boxes.asked.isEmpty());
    }

    // Closing the main window asks each window with typed mail in turn
    // (compose, then reply); 戻る in any keeps the program running.
    QPointer<ui::Form> compose = openCompose();
    QPointer<ui::Form> reply = openReply();
    ASSERT_TRUE(compose && reply);
    type(box(compose, "SubjectText"), QStringLiteral("下書き"));
    qobject_cast<QPlainTextEdit *>(box(reply, "BodyText"))->moveCursor(QTextCursor::Start);
    type(box(reply, "BodyText"), QStringLiteral("返事の本文"));
    struct MainClose {
        std::deque<MessageAnswer> answers;
        int questions;
        bool composeStays, replyStays, ends;
    };
    // Cancel on compose leaves everything; No on compose then Cancel on reply removes compose
    // only; with only the reply left, Yes keeps it and the program ends.
    const MainClose closes[] = {
        {{MessageAnswer::Cancel}, 1, true, true, false},
        {{MessageAnswer::No, MessageAnswer::Cancel}, 2, false, true, false},
        {{MessageAnswer::Yes}, 1, false, false, true},
    };
    for (const MainClose &c : closes) {
        SCOPED_TRACE(c.questions);
        boxes.asked.clear();
        boxes.answers = c.answers;
        // close() must return true only in the case that ends; until then no exit code is recorded
        // and the main window stays visible.
        EXPECT_EQ(mainWindow(*p)->close(), c.ends);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(boxes.asked.size(), c.questions);
        EXPECT_EQ(!compose.isNull(), c.composeStays);
        EXPECT_EQ(!reply.isNull(), c.replyStays);
        EXPECT_EQ(p->hasEnded(), c.ends);
        EXPECT_EQ(exitCodes, c.ends ? QList<int>{0} : QList<int>{});
        EXPECT_EQ(mainWindow(*p)->isVisible(), !c.ends);
    }
    // The final Yes added a third held record, number heldCount + 1, whose body starts with the
    // reply text.
    EXPECT_EQ(held.count(), heldCount + 1);
    ASSERT_EQ(held.read(heldCount + 1), store::ReadResult::Ok);
    EXPECT_TRUE(trimSpaces(held.buffer().body()).startsWith(QStringLiteral("返事の本文")));
}

namespace {

// Every window on the screen it is shown on: run at scale factor 1, and by
// CTest also at 2 on a 1280 × 1024 screen and at 1.5 on a 1920 × 1080 one.
class ScreenFitTest : public ::testing::Test, public ProgramFixtureBase {};

// Where a control can be seen: its centre inside its window, or on a page
// that scrolls inside the window. Controls parked above or left of the
// window (the hover-help boxes while the help is off) do not count.
bool reachable(QWidget *window, QWidget *control)
{
    // `frame` starts as the window; each ancestor that is the page of a QScrollArea (its parent is
    // the viewport, whose parent is the area) replaces it, so the outermost scrolling page below
    // the window is used.
    QWidget *frame = window;
    for (QWidget *w = control->parentWidget(); w && w != window; w = w->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr);
            area && area->widget() == w)
            frame = w;
    const QRect r(control->mapTo(frame, QPoint(0, 0)), control->size());
    // A control lying wholly left of or above the frame, say at x = −200 with width 100 so its
    // right edge is −101, is treated as reachable and not checked.
    if (r.right() < 0 || r.bottom() < 0)
        return true;
    // Otherwise its centre, measured in frame coordinates, must fall inside the frame.
    return frame->rect().contains(r.center());
}

} // namespace

TEST_F(ScreenFitTest, EveryWindowFitsTheScreenWithItsControlsReachable)
{
    store::MailFile received(path(QStringLiteral("★MailData/zpxdata2.data")), QString());
    received.buffer().setSubject(QStringLiteral("件"));
    received.buffer().setFrom(QStringLiteral("yamada@example.jp"));
    ASSERT_TRUE(received.append().ok());
    auto p = std::make_unique<Program>(options());
    ASSERT_EQ(p->start(), 0);
    MainForm *main = mainWindow(*p);
    // These key clicks, the reply button, the compose window's Command8, the account dialog and
    // the settings window's Command2 must together put all nine windows on screen, as the list at
    // the end checks.
    for (const char *key : {"Image2", "Image5", "Image6", "Image7"})
        QTest::mouseClick(main->findChild<QWidget *>(QLatin1String(key)), Qt::LeftButton);
    reader::TyakuForm *list = loadWindow<reader::TyakuForm>(*p, u"TyakuForm");
    list->mailList()->setCurrentIndex(list->mailList()->model()->index(0, 0));
    list->ShowSelectedMail(0);
    list->findChild<QPushButton *>(QStringLiteral("Command5"))->click();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QStringLiteral("WriteForm"))
            w->findChild<QPushButton *>(QStringLiteral("Command8"))->click();
    ui::bringUp(loadWindow<IdPassForm>(*p, u"IdPassForm"));
    QTest::mouseClick(loadWindow<SetForm>(*p, u"SetForm")->findChild<QWidget *>(QStringLiteral("Command2")),
                      Qt::LeftButton);

    // The limits come from the available part of the screen the main window is on.
    const QSize screen = main->screen()->availableGeometry().size();
    QStringList seen;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->objectName().isEmpty())
            continue;
        seen << w->objectName();
        SCOPED_TRACE(qPrintable(w->objectName()));
        // Room for the title bar and the borders.
        EXPECT_LE(w->width() + 4, screen.width()) << w->width() << " of " << screen.width();
        EXPECT_LE(w->height() + 32, screen.height()) << w->height() << " of " << screen.height();
        for (QWidget *c : w->findChildren<QWidget *>()) {
            // Only named controls that are visible in the window and take Tab focus must be
            // reachable.
            if (!c->isVisibleTo(w) || !(c->focusPolicy() & Qt::TabFocus) || c->objectName().isEmpty())
                continue;
            EXPECT_TRUE(reachable(w, c)) << qPrintable(c->objectName());
        }
        // A page scrolls only the way it does not fit: where the screen has
        // room for the page and the other way's scroll bar, no scroll bar
        // covers a row or a column of it.
        if (auto *area = w->findChild<QScrollArea *>(QStringLiteral("fitArea"))) {
            const QSize page = area->widget()->size();
            const int bar = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
            // Where the page plus the other bar and the border fits, say a 1200-pixel-wide page
            // with a 16-pixel bar (1200 + 16 + 4 = 1220 ≤ 1280), no horizontal bar may show;
            // heights use 32 instead of 4.
            if (page.width() + bar + 4 <= screen.width()) {
                EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << page.width() << " " << w->width();
            }
            if (page.height() + bar + 32 <= screen.height()) {
                EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << page.height() << " " << w->height();
            }
            // The viewport must be at least as wide as the page, or as wide as the screen allows
            // after the border and one bar.
            EXPECT_GE(area->viewport()->width(), std::min(page.width(), screen.width() - 4 - bar));
        }
    }
    // The sorted names must be exactly these nine, so a window that failed to open or lost its
    // name fails here.
    seen.sort();
    EXPECT_EQ(seen.join(u' '), QStringLiteral("BackForm FriendForm IdPassForm KaoForm MainForm OptionForm SetForm "
                                              "TyakuForm WriteForm"));
}
