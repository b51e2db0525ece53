// The compose window: a message sent to an aiosmtpd sink and read back with
// Python's email package, group sending with a failure in the middle, held
// mail in its record file, the address panel and the writing aids
// (offscreen).
#include "compose/writeform.h"
#include "core/cp932.h"
#include "core/options.h"
#include "core/programfolder.h"
#include "core/serversettings.h"
#include "core/worklock.h"
#include "mail/account.h"
#include "mail/maillibrary.h"
#include "mail/outbox.h"
#include "store/recordfile.h"
#include "support/scripted.h"
#include "support/sentmail.h"
#include "support/smtpsink.h"
#include "support/tempdir.h"
#include "ui/editorstate.h"
#include "ui/fonts.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFocusEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::testing;

namespace {

// Converts a QString to std::string so gtest prints failing values as readable UTF-8 text and the
// s(a) == s(b) checks compare those bytes.
std::string s(const QString &text)
{
    return text.toStdString();
}

// Members are built in declaration order, not initializer order: dir comes first, so folder,
// addresses and held get paths inside the temporary directory, and work is built before library,
// whose idle callback reads it. outbox is built last of the mail objects because it takes library,
// servers, accounts and work.
class WriteFormTest : public ::testing::Test {
protected:
    // The address book and the held-mail file each get a data file and a TMP companion in the
    // temporary directory.
    WriteFormTest()
        : folder(dir.path())
        , accounts(folder, nullptr)
        , addresses(dir.file(QStringLiteral("zpxdata20.data")), dir.file(QStringLiteral("ZPXDATA20.TMP")))
        , held(dir.file(QStringLiteral("zpxdata10.data")), dir.file(QStringLiteral("ZPXDATA10.TMP")))
        , library(libraryOptions())
        , outbox(library, servers, accounts, work)
    {
        // The sender address; the first test expects MAIL FROM to carry exactly this value.
        servers.mail = QStringLiteral("me@example.jp");
    }
    // guard is a QPointer, so it is null if the window was already destroyed, and deleting a null
    // pointer does nothing. Only the last form opened is tracked.
    ~WriteFormTest() override { delete guard.data(); }

    // The idle callback runs while the mail library waits. It processes events other than user
    // input, so the To box's textChanged hook can fire during sending. It also ANDs work.busy()
    // into busyWhileSending, so a single idle call made while the lock is free leaves that flag
    // false for the rest of the test.
    mail::MailLibraryOptions libraryOptions()
    {
        mail::MailLibraryOptions o;
        o.timeoutMs = 5000;
        o.idle = [this] {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            busyWhileSending &= work.busy();
        };
        return o;
    }

    void startSink(const QStringList &sinkOptions = {QStringLiteral("--reject-rcpt"),
                                                     QStringLiteral("nobody@example.jp")})
    {
        ASSERT_TRUE(sink.start(sinkOptions)) << s(sink.error());
        servers.smtp = sink.address();
    }

    // Fills the address file's buffer record and appends it, so the window reads the address from
    // the file when it opens.
    void addAddress(const QString &name, const QString &address)
    {
        addresses.buffer().setName(name);
        addresses.buffer().setAddress(address);
        ASSERT_TRUE(addresses.append().ok());
    }

    // Each call builds a fresh window and resets closed. The scripted boxes, files, printer and
    // counters are passed in, so dialogs and callbacks never block.
    void open()
    {
        form = new WriteForm(outbox, addresses, held, options, {boxes, files, printer, editor, work},
                             {listClicks, panelClicks}, {[this] { ++emoticonCalls; }});
        guard = form;
        closed = false;
        QObject::connect(form, &ui::Form::closed, [this] { closed = true; });
        // What the To box and the status line showed while sending.
        QObject::connect(form->toBox(), &QLineEdit::textChanged, [this](const QString &to) {
            if (!to.isEmpty() && work.busy()) {
                shownTo << to;
                statuses << form->statusLine()->text();
            }
        });
        form->show();
    }
    void press(const char *name) { form->findChild<QPushButton *>(QLatin1String(name))->click(); }
    // A synthetic focus-out from the greeting box is the event the greeting tests use to make the
    // chosen phrase take effect.
    void leaveGreetingBox()
    {
        QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
        QApplication::sendEvent(form->greetingBox(), &out);
    }
    void type(const QString &to, const QString &subject, const QString &body)
    {
        form->toBox()->setText(to);
        form->subjectBox()->setText(subject);
        form->bodyBox()->setPlainText(body);
    }
    QString file(const QString &name, const QByteArray &data)
    {
        const QString path = dir.file(name);
        writeAll(path, data);
        return path;
    }
    QStringList rows() const
    {
        QStringList out;
        for (int i = 0; i < form->panelList()->count(); ++i)
            out << form->panelList()->item(i)->text();
        return out;
    }
    // Selects the row as a click would, then runs the form's row handler for the same index.
    void pressRow(int row)
    {
        form->panelList()->setCurrentRow(row);
        form->pressRow(row);
    }

    TempDir dir;
    ProgramFolder folder;
    mail::AccountStore accounts;
    ServerSettings servers;
    store::AddressFile addresses;
    store::MailFile held;
    Options options;
    WorkLock work;
    ScriptedBoxes boxes;
    ScriptedFiles files;
    ScriptedPrinter printer;
    ui::EditorState editor;
    int listClicks = 0;
    int panelClicks = 0;
    int emoticonCalls = 0;
    mail::MailLibrary library;
    mail::Outbox outbox;
    SmtpSink sink;
    WriteForm *form = nullptr;
    QPointer<WriteForm> guard;
    bool closed = false;
    // Starts true and can only turn false (see the idle callback), so it stays true only if every
    // idle call came while the lock was held.
    bool busyWhileSending = true;
    QStringList shownTo;
    QStringList statuses;
};

// Multi-line body with blank lines, used to check that text survives sending and holding unchanged
// apart from line ends.
const QString kBody = QStringLiteral("山田様\n\nいつもお世話になっております。\n資料を添付します。\n\n鈴木");

} // namespace

TEST_F(WriteFormTest, AMessageArrivesAsComposedWithItsAttachments)
{
    startSink();
    // 600 bytes cycle through every byte value twice and then 0 to 87. The appended "\r\n.\r\n" is
    // a lone-dot line, which ends SMTP DATA unless it is dot-stuffed, so the hex comparison shows
    // the attachment came through transfer encoding intact.
    QByteArray binary;
    for (int i = 0; i < 600; ++i)
        binary += char(i % 256);
    binary += "\r\n.\r\n";
    const QString report = file(QStringLiteral("報告書（最終版）.pdf"), binary);
    // The explicit length 9 keeps exactly the UTF-8 bytes of the three characters. The mixed CR LF
    // and LF endings must come back byte for byte, so text attachments are not line-normalised.
    const QByteArray text = QByteArray("議事録", 9) + "\r\nend\n";
    const QString minutes = file(QStringLiteral("議事録 3月.txt"), text);

    open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("新規作成"));
    type(QStringLiteral("yamada@example.jp"), QStringLiteral("会議の件 ①"), kBody);
    // The attach dialog takes both paths in this order, which is the order the parts must have in
    // the message.
    files.answers = {report, minutes};
    press("AttachCommand");
    press("Command9");
    press("Command1");

    // QList::value(0) returns a default entry when the list is empty, so the failure message is
    // safe to build even when the check passes.
    EXPECT_TRUE(boxes.asked.isEmpty()) << s(boxes.asked.value(0).text);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(busyWhileSending);
    EXPECT_FALSE(work.busy());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    const QList<SmtpSink::Stored> stored = sink.messages();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].mailFrom, u"me@example.jp");
    EXPECT_EQ(stored[0].rcptTos, QStringList{QStringLiteral("yamada@example.jp")});
    // pythonView gives Python's email-package reading of the stored message; an empty defects list
    // means the parser found nothing malformed.
    const QJsonObject view = pythonView(sink.messagePath(0));
    EXPECT_TRUE(view[u"defects"].toArray().isEmpty());
    EXPECT_EQ(s(view[u"subject"].toString()), "会議の件 ①");
    // unixLines and trimmed() remove line-end and edge-whitespace differences, so only the text
    // itself is compared.
    EXPECT_EQ(s(unixLines(view[u"body"].toString()).trimmed()), s(kBody));
    const QJsonArray parts = view[u"attachments"].toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(s(parts[0][u"filename"].toString()), "報告書（最終版）.pdf");
    EXPECT_EQ(parts[0][u"data_hex"].toString().toLatin1(), binary.toHex());
    EXPECT_EQ(s(parts[1][u"filename"].toString()), "議事録 3月.txt");
    EXPECT_EQ(parts[1][u"data_hex"].toString().toLatin1(), text.toHex());

    // Opened again, the window is empty and lists the address book.
    open();
    EXPECT_TRUE(form->toBox()->text().isEmpty());
    EXPECT_TRUE(form->subjectBox()->text().isEmpty());
    EXPECT_TRUE(form->bodyBox()->toPlainText().isEmpty());
    EXPECT_EQ(form->listMode(), WriteForm::ListMode::Addresses);
}

// Three recipients with the middle one refused by the sink. aoki's stored address keeps its
// trailing spaces, yet the sink must see it without them.
TEST_F(WriteFormTest, GroupSendingGoesOnPastAFailureAndKeepsTheMail)
{
    startSink();
    // The fields are filled up with spaces; trailing spaces typed in stay
    // in the file too.
    addAddress(QStringLiteral("青木"), QStringLiteral("aoki@example.jp   "));
    addAddress(QStringLiteral("誰か"), QStringLiteral("nobody@example.jp"));
    addAddress(QStringLiteral("上田"), QStringLiteral("ueda@example.jp"));
    open();
    type(QString(), QStringLiteral("お知らせ"), kBody);
    form->groupOnButton()->click();
    // Turning group sending on asks one confirmation. With no answer scripted, the mode still ends
    // up on and the To box is locked.
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].title, QStringLiteral("確認"));
    EXPECT_TRUE(form->groupSending());
    EXPECT_FALSE(form->toBox()->isEnabled());
    // Cleared so the count after sending holds only errors from sending.
    boxes.asked.clear();

    press("Command1");

    // One box for the refused recipient, with the mail layer's words.
    ASSERT_EQ(boxes.asked.size(), 1);
    // The error box shows whatever text the mail library reports when queried afterwards, under
    // the title 送信エラー with no icon and only OK.
    EXPECT_EQ(boxes.asked[0], (MessageRequest{library.NMailGetMessage(), QStringLiteral("送信エラー"),
                                              MessageIcon::None, MessageButtons::Ok}));
    const QList<SmtpSink::Stored> stored = sink.messages();
    // Each accepted recipient gets its own message with a single RCPT; the refused one leaves no
    // message.
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].rcptTos, QStringList{QStringLiteral("aoki@example.jp")});
    EXPECT_EQ(stored[1].rcptTos, QStringList{QStringLiteral("ueda@example.jp")});
    // The first address, the failed one and the last were shown while they
    // were sent, with the progress (the rest at most ten times a second).
    QStringList trimmedShown;
    // Addresses are trimmed before comparing because the To box may show a padded record field, as
    // with aoki's trailing spaces.
    for (const QString &to : shownTo)
        trimmedShown << to.trimmed();
    EXPECT_EQ(trimmedShown, (QStringList{QStringLiteral("aoki@example.jp"), QStringLiteral("nobody@example.jp"),
                                         QStringLiteral("ueda@example.jp")}));
    // Joining with '|' lets any one captured status line satisfy each fraction, since the three
    // fractions appear at different moments.
    for (const char *progress : {"（1/3）", "（2/3）", "（3/3）"})
        EXPECT_TRUE(statuses.join(u'|').contains(QString::fromUtf8(progress))) << progress;

    // The window stays with the mail; the status names the failed address.
    EXPECT_FALSE(closed);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->subjectBox()->text(), QStringLiteral("お知らせ"));
    EXPECT_EQ(form->bodyBox()->toPlainText(), kBody);
    // After one failure out of three, the window keeps the mail and the status line counts the
    // failure and names only the refused address.
    EXPECT_TRUE(form->statusLine()->text().contains(u"3件中1件")) << s(form->statusLine()->text());
    EXPECT_TRUE(form->statusLine()->text().contains(u"nobody@example.jp"));
    EXPECT_FALSE(form->statusLine()->text().contains(u"aoki@example.jp"));
    EXPECT_FALSE(work.busy());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WriteFormTest, GroupSendingToThreeRecipientsMakesThreeMessagesAndCloses)
{
    startSink();
    for (const char *a : {"a@example.jp", "b@example.jp", "c@example.jp"})
        addAddress(QStringLiteral("名前"), QLatin1String(a));
    open();
    type(QString(), QStringLiteral("件名"), kBody);
    form->groupOnButton()->click();
    press("Command1");
    EXPECT_EQ(boxes.asked.size(), 1); // the question only
    EXPECT_TRUE(closed);
    const QList<SmtpSink::Stored> stored = sink.messages();
    ASSERT_EQ(stored.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stored[i].rcptTos, QStringList{QStringLiteral("%1@example.jp").arg(QChar(u'a' + i))});
}

TEST_F(WriteFormTest, ALineBreakInTheToTextAddsNoHeaderLine)
{
    startSink();
    open();
    type(QStringLiteral("yamada@example.jp\r\nX-Injected: yes"), QStringLiteral("件名"), kBody);
    press("Command1");
    for (const SmtpSink::Stored &m : sink.messages()) {
        // The header is everything up to the first blank line, keeping the last header line's CR
        // LF, so an injected line would show either at the start or after a CR LF.
        const QByteArray header = m.message.left(m.message.indexOf("\r\n\r\n") + 2);
        EXPECT_FALSE(header.startsWith("X-Injected") || header.contains("\r\nX-Injected")) << header.toStdString();
    }
    // Refused or sent, nothing else: at most one message went out.
    EXPECT_LE(sink.messages().size(), 1);
}

TEST_F(WriteFormTest, HeldMailIsSavedTrimmedAndComesBackWhole)
{
    open();
    // The body is grown past 20,000 characters, cut to exactly 20,000, and given a '!' as its last
    // character, so any loss at the end shows.
    QString longBody;
    while (longBody.size() < 20000)
        longBody += QStringLiteral("line %1 of a long held mail\n").arg(longBody.size());
    longBody.truncate(20000);
    longBody[19999] = u'!';
    struct Case {
        const char *label;
        QString to, subject, body;
        QString wantTo, wantSubject, wantBody;
    };
    const std::vector<Case> cases = {
        {"spaces around", QStringLiteral("  yamada@example.jp  "), QStringLiteral("  見積の件  "),
         QStringLiteral("  本文です。\n二行目  "), QStringLiteral("yamada@example.jp"), QStringLiteral("見積の件"),
         QStringLiteral("本文です。\n二行目")},
        {"a body of 20,000 characters", QStringLiteral("a@example.jp"), QStringLiteral("長い本文"), longBody,
         QStringLiteral("a@example.jp"), QStringLiteral("長い本文"), longBody},
    };
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        type(c.to, c.subject, c.body);
        // Saving asks a 確認 box, clears the three boxes and lists the held mails; each save adds
        // one fixed-length record, so the file size is the count times the layout length.
        press("Command13");
        EXPECT_EQ(boxes.asked.last().title, QStringLiteral("確認"));
        // Saved: the boxes empty, the held mails listed.
        EXPECT_TRUE(form->toBox()->text().isEmpty());
        EXPECT_TRUE(form->subjectBox()->text().isEmpty());
        EXPECT_TRUE(form->bodyBox()->toPlainText().isEmpty());
        EXPECT_EQ(form->listMode(), WriteForm::ListMode::HeldMail);
        EXPECT_EQ(form->countBox()->text(), QString::number(row + 1));
        EXPECT_EQ(QFile(held.path()).size(), (row + 1) * store::MailRecord::kLayout.length);
        // Loading the row back must give the trimmed To and subject and the body whole.
        pressRow(row);
        EXPECT_EQ(form->toBox()->text(), c.wantTo);
        EXPECT_EQ(form->subjectBox()->text(), c.wantSubject);
        EXPECT_EQ(form->bodyBox()->toPlainText(), c.wantBody);
        ++row;
    }
    // The file as the Windows edition keeps it: cp932 fields filled with
    // spaces, the body with CR LF line ends.
    const QByteArray bytes = readAll(held.path());
    EXPECT_EQ(bytes.mid(0, 100), cp932::fitField(u"見積の件", 100));
    EXPECT_EQ(bytes.mid(190, 90), cp932::fitField(u"yamada@example.jp", 90));
    EXPECT_EQ(bytes.mid(280, 32000), cp932::fitField(u"本文です。\r\n二行目", 32000));
    EXPECT_EQ(bytes.mid(32280, 4), QByteArray("\r\n\x01\x00", 4));

    // An empty subject: told, nothing written.
    boxes.asked.clear();
    // A subject of spaces counts as empty: one box is shown, the file keeps its two records, and
    // the typed body stays.
    type(QStringLiteral("a@example.jp"), QStringLiteral("   "), QStringLiteral("本文"));
    press("Command13");
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].text, QStringLiteral("件名が空白です。保存出来ません。"));
    EXPECT_EQ(QFile(held.path()).size(), 2 * store::MailRecord::kLayout.length);
    EXPECT_EQ(form->bodyBox()->toPlainText(), QStringLiteral("本文"));
}

// The close question tells a new mail from a held mail that was loaded and
// then changed: the loaded one is saved, only its change is not.
TEST_F(WriteFormTest, TheCloseQuestionSaysWhatIsNotSaved)
{
    // One held mail is saved first so the later cases have a row to load.
    open();
    type(QStringLiteral("a@example.jp"), QStringLiteral("見積の件"), QStringLiteral("本文"));
    press("Command13");
    ASSERT_EQ(rows().size(), 1);
    struct Case {
        const char *label;
        bool load;
        bool change;
        QString question; // the first line of the question; empty: none asked
    };
    const Case cases[] = {
        {"a new mail", false, true, QStringLiteral("作成中のメールはまだ送信も保存もされていません。")},
        {"a held mail loaded and changed", true, true, QStringLiteral("変更はまだ保存されていません。")},
        {"a held mail loaded, unchanged", true, false, QString()},
    };
    // The cases run in order, and the unchanged one closes the window, so it must stay last. Each
    // case that asks answers Cancel and then clears the boxes so the next starts from empty.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.load)
            pressRow(0);
        if (c.change)
            form->bodyBox()->setPlainText(QStringLiteral("書き直した本文"));
        boxes.asked.clear();
        boxes.answers = {MessageAnswer::Cancel}; // 戻る: the window stays
        form->close();
        if (c.question.isEmpty()) {
            EXPECT_TRUE(boxes.asked.isEmpty());
            EXPECT_TRUE(closed);
            continue;
        }
        ASSERT_EQ(boxes.asked.size(), 1);
        EXPECT_EQ(boxes.asked[0].text.section(u'\n', 0, 0), c.question);
        EXPECT_FALSE(closed);
        form->bodyBox()->clear();
        form->toBox()->clear();
        form->subjectBox()->clear();
    }
}

TEST_F(WriteFormTest, DeletingAHeldMailCompactsTheFileAndNoKeepsIt)
{
    open();
    for (const char *subject : {"一通目", "二通目", "三通目"}) {
        type(QStringLiteral("a@example.jp"), QString::fromUtf8(subject), QStringLiteral("本文"));
        press("Command13");
    }
    ASSERT_EQ(rows().size(), 3);

    // No: the file stays, To and Subject stay, the body goes (Ctrl+Z back).
    pressRow(1);
    boxes.answers = {MessageAnswer::No};
    press("Command15");
    EXPECT_EQ(held.count(), 3);
    EXPECT_EQ(form->subjectBox()->text(), QStringLiteral("二通目"));
    EXPECT_TRUE(form->bodyBox()->toPlainText().isEmpty());
    form->bodyBox()->undo();
    EXPECT_EQ(form->bodyBox()->toPlainText(), QStringLiteral("本文"));

    // Without a pressed row: nothing chosen.
    boxes.asked.clear();
    press("Command15");
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].text, QStringLiteral("データが選択されていません"));

    // Yes: the second goes, the first and third stay in their order.
    pressRow(1);
    boxes.answers = {MessageAnswer::Yes};
    press("Command15");
    EXPECT_EQ(held.count(), 2);
    EXPECT_FALSE(QFile::exists(held.tempPath()));
    EXPECT_EQ(rows().size(), 2);
    EXPECT_EQ(rows()[0].trimmed(), QStringLiteral("一通目"));
    EXPECT_EQ(rows()[1].trimmed(), QStringLiteral("三通目"));
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("2"));
    EXPECT_TRUE(form->subjectBox()->text().isEmpty());
    EXPECT_EQ(form->heldPanelButton()->text(), QStringLiteral("　アドレス呼出"));

    // With the address book listed, delete touches nothing.
    form->listAddresses();
    press("Command15");
    EXPECT_EQ(held.count(), 2);
}

// The panel state carries over a close and reopen: after a session that ended on held mail, a new
// window starts with the held buttons hidden, and each press switches between the two lists.
TEST_F(WriteFormTest, TheHeldPanelToggleAlternatesAcrossCloseAndReopen)
{
    open();
    press("Command17");
    EXPECT_TRUE(form->heldButtons()->isVisible());
    EXPECT_EQ(form->heldPanelButton()->text(), QStringLiteral("　アドレス呼出"));
    form->close();
    open();
    EXPECT_FALSE(form->heldButtons()->isVisible());
    EXPECT_EQ(form->heldPanelButton()->text(), QStringLiteral("下書き"));
    press("Command17"); // the odd click: the address book, buttons hidden
    EXPECT_FALSE(form->heldButtons()->isVisible());
    EXPECT_EQ(form->listMode(), WriteForm::ListMode::Addresses);
    press("Command17");
    EXPECT_TRUE(form->heldButtons()->isVisible());
}

TEST_F(WriteFormTest, AnAddressRowFillsTheToBoxCutTo60)
{
    // 64 x's plus "@example.jp" (11 characters) gives 75, so a row fills the To box with only the
    // first 60. The second address loses its leading spaces.
    const QString longAddress = QStringLiteral("%1@example.jp").arg(QString(64, u'x')); // 75 characters
    ASSERT_EQ(longAddress.size(), 75);
    addAddress(QStringLiteral("長い"), longAddress);
    addAddress(QStringLiteral("山田"), QStringLiteral("  yamada@example.jp"));
    open();
    EXPECT_EQ(rows().size(), 2);
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("2"));
    pressRow(0);
    EXPECT_EQ(form->toBox()->text(), longAddress.left(60));
    pressRow(1);
    EXPECT_EQ(form->toBox()->text(), QStringLiteral("yamada@example.jp"));

    // Narrow, then the address book: wide again and read anew from the file.
    press("Command6");
    EXPECT_FALSE(form->isWide());
    addAddress(QStringLiteral("新人"), QStringLiteral("new@example.jp"));
    press("Command4");
    EXPECT_TRUE(form->isWide());
    EXPECT_EQ(rows().size(), 3);

    // Group sending answered No: To empty, editable; neither option chosen.
    boxes.answers = {MessageAnswer::No};
    form->groupOnButton()->click();
    EXPECT_TRUE(form->toBox()->text().isEmpty());
    EXPECT_TRUE(form->toBox()->isEnabled());
    EXPECT_FALSE(form->groupOnButton()->isChecked());
    EXPECT_FALSE(form->groupOffButton()->isChecked());
}

TEST_F(WriteFormTest, AGreetingPhraseReplacesTheBodyAndUndoBringsItBack)
{
    open();
    // The greeting box must list exactly these eight phrases in this order.
    const QStringList phrases = {
        QStringLiteral("御社益々ご清祥の事とお慶び申し上げます。"),
        QStringLiteral("平素のご愛顧誠にありがとうございます。"),
        QStringLiteral("平素は格別のご愛顧を賜り深謝申し上げます。"),
        QStringLiteral("いつもお世話になっております。"),
        QStringLiteral("メールありがとうございました。確かに受け取りました。"),
        QStringLiteral("はじめまして、突然のメールで恐縮です。"),
        QStringLiteral("こんにちわ。はじめてメールいたします。"),
        QStringLiteral("こんにちわ。お変わりなく、お元気ですか？"),
    };
    QStringList items;
    for (int i = 0; i < form->greetingBox()->count(); ++i)
        items << form->greetingBox()->itemText(i);
    EXPECT_EQ(items, phrases);

    // An empty greeting box leaves a body with text alone.
    form->bodyBox()->setPlainText(QStringLiteral("打ちかけの本文"));
    leaveGreetingBox();
    EXPECT_EQ(form->bodyBox()->toPlainText(), QStringLiteral("打ちかけの本文"));

    // Choosing index 3 replaces the whole body with that phrase through an undoable edit, so one
    // undo restores the earlier text.
    form->greetingBox()->setCurrentIndex(3);
    leaveGreetingBox();
    EXPECT_EQ(form->bodyBox()->toPlainText(), phrases[3]);
    form->bodyBox()->undo();
    EXPECT_EQ(form->bodyBox()->toPlainText(), QStringLiteral("打ちかけの本文"));
}

TEST_F(WriteFormTest, PasteButtonsAndTheEmoticonButton)
{
    open();
    // The clipboard text has spaces around it; each paste button inserts it trimmed at the cursor
    // of its own box, and the clipboard itself is left as it was.
    QGuiApplication::clipboard()->setText(QStringLiteral("  語  "));
    form->bodyBox()->setPlainText(QStringLiteral("前後"));
    QTextCursor c = form->bodyBox()->textCursor();
    c.setPosition(1);
    form->bodyBox()->setTextCursor(c);
    press("Command5");
    EXPECT_EQ(form->bodyBox()->toPlainText(), QStringLiteral("前語後"));
    form->toBox()->setText(QStringLiteral("ab"));
    form->toBox()->setCursorPosition(1);
    press("Command7");
    EXPECT_EQ(form->toBox()->text(), QStringLiteral("a語b"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("  語  "));
    // The emoticon button only calls the callback given to the form, once per click.
    press("Command8");
    EXPECT_EQ(emoticonCalls, 1);
}

TEST_F(WriteFormTest, HoverHelpGoesIntoTheHelpBox)
{
    // Runs once with explanations on and once off; each pass opens a new window and closes it at
    // the end.
    for (const bool on : {true, false}) {
        options.explanation = on;
        open();
        // The explanation option moves the help box to one of two vertical positions. In both, it
        // stays hidden until some control's help text arrives.
        EXPECT_EQ(form->helpBox()->y(), ui::px(on ? 3600 : -4000));
        EXPECT_FALSE(form->helpBox()->isVisible()); // no empty box over the body
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(form->findChild<QPushButton *>(QStringLiteral("Command3")), &enter);
        EXPECT_EQ(form->helpBox()->toPlainText(), QStringLiteral("送信を中止します。"));
        QApplication::sendEvent(form->findChild<QLabel *>(QStringLiteral("Label2_1")), &enter);
        EXPECT_TRUE(form->helpBox()->toPlainText().startsWith(u"本文の冒頭に例文"));
        EXPECT_TRUE(form->helpBox()->isVisible());
        // Entering the body's viewport hides the help box again.
        QApplication::sendEvent(form->bodyBox()->viewport(), &enter);
        EXPECT_FALSE(form->helpBox()->isVisible());
        form->close();
    }
}

TEST_F(WriteFormTest, LargeFilesAreListedWhole)
{
    {
        QByteArray address;
        store::AddressRecord r;
        for (int i = 1; i <= 5000; ++i) {
            r.setName(QStringLiteral("名前%1").arg(i));
            r.setAddress(QStringLiteral("user%1@example.jp").arg(i));
            r.setLineEnd();
            r.setLiveFlag(1);
            address += r.bytes();
        }
        writeAll(addresses.path(), address);
        QByteArray mails;
        store::MailRecord m;
        for (int i = 1; i <= 1000; ++i) {
            m.setSubject(QStringLiteral("保存%1").arg(i));
            m.setBody(QStringLiteral("本文"));
            m.setLineEnd();
            m.setLiveFlag(1);
            mails += m.bytes();
        }
        writeAll(held.path(), mails);
    }
    // The three times are printed, not asserted; the checks are only that counts and the last rows
    // cover the whole files.
    QElapsedTimer t;
    t.start();
    open();
    const qint64 opened = t.restart();
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("5000"));
    press("Command14");
    const qint64 recalled = t.restart();
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("1000"));
    EXPECT_EQ(rows().last().trimmed(), QStringLiteral("保存1000"));
    press("Command4");
    const qint64 relisted = t.restart();
    EXPECT_EQ(rows().last().trimmed(), QStringLiteral("名前5000"));
    std::printf("open with 5000 addresses: %lld ms, 1000 held mails: %lld ms, addresses again: %lld ms\n",
                static_cast<long long>(opened), static_cast<long long>(recalled), static_cast<long long>(relisted));
}
