// The reply window: sending to an aiosmtpd sink (read back with Python's
// email package), failed sends, the body rebuilt from the clipboard, the
// layout (offscreen).
#include "core/cp932.h"
#include "core/serversettings.h"
#include "core/worklock.h"
#include "mail/account.h"
#include "mail/inbox.h"
#include "mail/maillibrary.h"
#include "mail/outbox.h"
#include "reply/backform.h"
#include "store/recordfile.h"
#include "support/fakes.h"
#include "support/sentmail.h"
#include "support/smtpsink.h"
#include "ui/attachmentlist.h"
#include "ui/fonts.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::testing;

namespace {

// Turns a QString into a UTF-8 std::string so gtest can compare it and print it in failure
// messages; most text checks below go through it.
std::string s(const QString &text)
{
    return text.toStdString();
}

// Each test gets a fresh temporary directory holding the mail stores, one shared WorkLock, fixed
// account and server settings, and scripted fakes for message boxes and the file picker, then
// opens a BackForm over all of them.
class BackFormTest : public ::testing::Test {
protected:
    // Members are built in declaration order, not in the order of this list, so dir and work exist
    // before received and held use them, and library exists before outbox takes it.
    BackFormTest()
        : received({dir.file(QStringLiteral("zpxdata2.data")), dir.file(QStringLiteral("ZPXDATA2.TMP")),
                    dir.file(QStringLiteral("originals")), dir.file(QStringLiteral("uidl.pending"))},
                   work)
        , held(dir.file(QStringLiteral("zpxdata10.data")), dir.file(QStringLiteral("ZPXDATA10.TMP")))
        , folder(dir.path())
        , accounts(folder, nullptr)
        , library(libraryOptions())
        , outbox(library, servers, accounts, work)
    {
        // The sink's default options demand SMTP AUTH as taro:secret, so this account must match
        // for any send to succeed.
        accounts.setCurrent({QStringLiteral("taro"), QStringLiteral("secret")});
        // The first test expects this address back as both the envelope MAIL FROM and the From
        // header.
        servers.mail = QStringLiteral("me@example.jp");
    }
    // Deletes the window only while it still exists: guard is a QPointer that reads null once the
    // window is destroyed, and deleting null does nothing.
    ~BackFormTest() override { delete guard.data(); }

    // The idle hook built here is what lets a test watch, and interrupt, a send while it is in
    // progress.
    mail::MailLibraryOptions libraryOptions()
    {
        mail::MailLibraryOptions o;
        o.timeoutMs = 5000;
        // As the program waits: windows repaint, input waits.
        o.idle = [this] {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            const QCursor *cursor = QApplication::overrideCursor();
            // This starts true and is ANDed on every idle call, so a single call without the wait
            // cursor or without the WorkLock held leaves it false for the rest of the test.
            busyWhileSending &= cursor && cursor->shape() == Qt::WaitCursor && work.busy();
            // Counts idle calls; one test expects it to stay 0, and the closing test acts on the
            // third call.
            ++idleCalls;
            // Runs only if a test set it, and after the counter is bumped, so idleCalls already
            // includes the current call.
            if (whileSending)
                whileSending();
        };
        return o;
    }

    // The sink the replies go to: it asks for SMTP AUTH with the account
    // and refuses one recipient.
    void startSink(const QStringList &options = {QStringLiteral("--auth"), QStringLiteral("taro:secret"),
                                                 QStringLiteral("--reject-rcpt"), QStringLiteral("nobody@example.jp")})
    {
        // Fails with the sink's own error text if it cannot start; only on success is its address
        // handed to the server settings as the reply's SMTP server.
        ASSERT_TRUE(sink.start(options)) << s(sink.error());
        servers.smtp = sink.address();
    }

    void open()
    {
        // Each call builds a new window over the same stores and fakes, so looping tests reopen it
        // once per case, and guard follows the newest one.
        form = new BackForm(outbox, received, held, work, boxes, files);
        guard = form;
        // Records the moment the form emits closed; reading the body box then shows whether the
        // reply was cleared before closing or kept.
        QObject::connect(form, &ui::Form::closed, [this] {
            closed = true;
            bodyAtClose = form->bodyBox()->toPlainText();
        });
        form->show();
    }
    // Buttons are looked up by object name, so these names must match the form's, or findChild
    // returns null.
    void press(const char *name) { form->findChild<QPushButton *>(QLatin1String(name))->click(); }
    // Writes the data into the temporary directory and returns the full path, which the fake
    // picker can hand back as an attachment.
    QString file(const QString &name, const QByteArray &data)
    {
        const QString path = dir.file(name);
        writeAll(path, data);
        return path;
    }

    TempDir dir;
    WorkLock work;
    mail::Inbox received;
    store::MailFile held;
    ProgramFolder folder;
    mail::AccountStore accounts;
    ServerSettings servers;
    ScriptedBoxes boxes;
    ScriptedFiles files;
    mail::MailLibrary library;
    mail::Outbox outbox;
    SmtpSink sink;
    BackForm *form = nullptr;
    QPointer<BackForm> guard; // the window until it is deleted
    bool closed = false;
    QString bodyAtClose;
    bool busyWhileSending = true;
    int idleCalls = 0;
    std::function<void()> whileSending;
};

// Shared reply body; its line breaks are why the first test converts the received body to Unix
// line ends before comparing.
const QString kBody = QStringLiteral("山田様\n\nお世話になっております。\n資料を添付します。\n\n鈴木");

} // namespace

// One complete send: attach two files through the picker, send, then read the stored message back
// with Python's email package and compare it field by field.
TEST_F(BackFormTest, AReplyArrivesAsWrittenWithItsAttachments)
{
    startSink();
    // 512 bytes covering every byte value 0 to 255 twice, followed by CRLF dot CRLF, the SMTP
    // end-of-data marker; an unescaped transfer would cut the attachment short and fail the hex
    // comparison.
    QByteArray binary;
    for (int i = 0; i < 512; ++i)
        binary += char(i % 256);
    binary += "\r\n.\r\n";
    const QString report = file(QStringLiteral("報告書（最終版）.pdf"), binary);
    // The 9 bytes are the UTF-8 form of the three characters without the terminator; then come a
    // CRLF line and a bare LF line, and both line ends must survive unchanged.
    const QString minutes = file(QStringLiteral("議事録 3月.txt"), QByteArray("議事録", 9) + "\r\nend\n");

    open();
    form->fill(QStringLiteral("yamada@example.jp"), QStringLiteral("Re:  会議の件"), kBody);
    // The fake picker answers the attach button with both paths in this order, which fixes the
    // attachment order checked below.
    files.answers = {report, minutes};
    press("AttachCommand");
    press("Command9");
    press("Command2");

    // There must be no message box at all; if one appeared, its text is printed.
    EXPECT_TRUE(boxes.asked.isEmpty()) << s(boxes.asked.value(0).text);
    EXPECT_TRUE(closed);
    // A successful send clears the body before closed is emitted.
    EXPECT_TRUE(bodyAtClose.isEmpty());
    EXPECT_GT(idleCalls, 0);
    EXPECT_TRUE(busyWhileSending);
    EXPECT_FALSE(work.busy());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    const QList<SmtpSink::Stored> stored = sink.messages();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].mailFrom, u"me@example.jp");
    EXPECT_EQ(stored[0].rcptTos, QStringList{QStringLiteral("yamada@example.jp")});
    // pythonView has Python parse the stored file into JSON; an empty defects array means the
    // parser found nothing wrong.
    const QJsonObject view = pythonView(sink.messagePath(0));
    EXPECT_TRUE(view[u"defects"].toArray().isEmpty());
    EXPECT_EQ(s(view[u"subject"].toString()), "Re:  会議の件");
    // From and To come back as arrays of name/address pairs, so [0][1] is the first address.
    EXPECT_EQ(view[u"from"].toArray()[0].toArray()[1].toString(), u"me@example.jp");
    EXPECT_EQ(view[u"to"].toArray()[0].toArray()[1].toString(), u"yamada@example.jp");
    EXPECT_EQ(s(unixLines(view[u"body"].toString()).trimmed()), s(kBody));
    const QJsonArray parts = view[u"attachments"].toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(s(parts[0][u"filename"].toString()), "報告書（最終版）.pdf");
    EXPECT_EQ(parts[0][u"data_hex"].toString().toLatin1(), binary.toHex());
    EXPECT_EQ(s(parts[1][u"filename"].toString()), "議事録 3月.txt");
    EXPECT_EQ(parts[1][u"data_hex"].toString().toLatin1(), (QByteArray("議事録", 9) + "\r\nend\n").toHex());
}

// A comma or quotes inside a sender's display name must still give exactly one RCPT TO, while a
// real comma-separated list gives one per address.
TEST_F(BackFormTest, ASenderNamedWithACommaGetsOneReply)
{
    startSink();
    struct Case {
        QString to;                    // as the received mail's sender fills the box
        QList<QStringList> recipients; // name and address, as Python reads the To header
    };
    const QString yuko = QStringLiteral("yuko.tanaka@example.net");
    const std::vector<Case> cases = {
        {u"\"田中, 裕子\" <yuko.tanaka@example.net>"_qs, {{u"田中, 裕子"_qs, yuko}}},
        // As mail stored before showed such a sender.
        {u"田中, 裕子 <yuko.tanaka@example.net>"_qs, {{u"田中, 裕子"_qs, yuko}}},
        {u"Suzuki, Ichiro <ichiro@example.com>"_qs, {{u"Suzuki, Ichiro"_qs, u"ichiro@example.com"_qs}}},
        {u"\"Tanaka \\\"Boss\\\" \\\\ Jr\" <boss@example.jp>"_qs,
         {{u"Tanaka \"Boss\" \\ Jr"_qs, u"boss@example.jp"_qs}}},
        {u"a@example.jp, b@example.jp"_qs, {{QString(), u"a@example.jp"_qs}, {QString(), u"b@example.jp"_qs}}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(s(c.to));
        // closed is reset because it stays true from the previous case; the sink keeps every
        // message, so case i's message sits at index i.
        closed = false;
        open();
        form->fill(c.to, QStringLiteral("Re:  件"), kBody);
        press("Command2");
        EXPECT_TRUE(boxes.asked.isEmpty()) << s(boxes.asked.value(0).text);
        EXPECT_TRUE(closed);

        const QList<SmtpSink::Stored> stored = sink.messages();
        ASSERT_EQ(stored.size(), qsizetype(i + 1));
        QStringList addresses;
        for (const QStringList &r : c.recipients)
            addresses << r[1];
        EXPECT_EQ(stored[i].rcptTos, addresses);
        const QJsonObject view = pythonView(sink.messagePath(int(i)));
        EXPECT_TRUE(view[u"defects"].toArray().isEmpty());
        const QJsonArray to = view[u"to"].toArray();
        ASSERT_EQ(to.size(), c.recipients.size());
        for (qsizetype k = 0; k < to.size(); ++k) {
            EXPECT_EQ(s(to[k].toArray()[0].toString()), s(c.recipients[k][0]));
            EXPECT_EQ(to[k].toArray()[1].toString(), c.recipients[k][1]);
        }
    }
}

// After each kind of failure the window must keep everything the user typed; correcting the fields
// in place must then send the reply.
TEST_F(BackFormTest, AFailedSendSaysWhyAndKeepsTheReplyForAnotherTry)
{
    startSink();
    const QString good = file(QStringLiteral("見積.txt"), "ok");
    // A path in the temporary directory that is never written, so reading it as an attachment
    // fails.
    const QString missing = dir.file(QStringLiteral("ない.pdf"));
    const QString folderPath = dir.path();
    struct Case {
        const char *label;
        QString to;
        QString attachments;
        // An empty says always matches, because QString::contains with an empty string is true, so
        // that case relies on the non-empty check alone.
        QString says; // a part of the error text ("" : the server's refusal)
    };
    const std::vector<Case> cases = {
        {"the server refuses the recipient", QStringLiteral("nobody@example.jp"), good, QString()},
        {"a missing attachment", QStringLiteral("yamada@example.jp"), good + u',' + missing,
         QStringLiteral("添付ファイルを読み込めません: ") + missing},
        {"a folder as attachment", QStringLiteral("yamada@example.jp"), folderPath,
         QStringLiteral("添付ファイルを読み込めません: ") + folderPath},
    };
    // Counts the successful retries, so the sink's total can be checked after each failure and
    // after each retry.
    int sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        boxes.asked.clear();
        closed = false;
        open();
        form->fill(c.to, QStringLiteral("Re:  見積"), kBody);
        files.answers = {good};
        press("AttachCommand");
        // Overwrites the box the picker filled, so the titles list still shows 見積.txt while the
        // box names other paths.
        form->attachmentBox()->setText(c.attachments); // edited by hand
        press("Command2");

        ASSERT_EQ(boxes.asked.size(), 1);
        // The error box's text must be whatever library.NMailGetMessage() returns, titled 送信エラー,
        // with no icon and only an OK button.
        EXPECT_EQ(boxes.asked[0], (MessageRequest{library.NMailGetMessage(), QStringLiteral("送信エラー"),
                                                  MessageIcon::None, MessageButtons::Ok}));
        EXPECT_FALSE(boxes.asked[0].text.isEmpty());
        EXPECT_TRUE(boxes.asked[0].text.contains(c.says)) << s(boxes.asked[0].text);
        // The failed attempt must add nothing to the sink.
        EXPECT_EQ(sink.messages().size(), sent); // nothing half-sent
        // The window and everything in it as it was.
        EXPECT_FALSE(closed);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->toBox()->text(), c.to);
        EXPECT_EQ(form->subjectBox()->text(), QStringLiteral("Re:  見積"));
        EXPECT_EQ(form->bodyBox()->toPlainText(), kBody);
        EXPECT_EQ(form->attachmentBox()->text(), c.attachments);
        EXPECT_EQ(form->attachmentTitles()->item(0)->text(), QStringLiteral("見積.txt"));
        EXPECT_FALSE(work.busy());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        // Put right, the same reply goes out.
        form->toBox()->setText(QStringLiteral("yamada@example.jp"));
        form->attachmentBox()->setText(good);
        press("Command2");
        // If the retry did not close the window, the last box text shows why.
        EXPECT_TRUE(closed) << s(boxes.asked.last().text);
        EXPECT_EQ(sink.messages().size(), ++sent);
    }
}

// With --stall the sink holds the send open, so the idle hook keeps running while the test closes
// the window.
TEST_F(BackFormTest, ClosingDuringASendBreaksItOffAndKeepsTheWindow)
{
    startSink({QStringLiteral("--stall")});
    open();
    form->fill(QStringLiteral("yamada@example.jp"), QStringLiteral("Re:  件"), kBody);
    // On the third idle call the send is still running; asking to close then must break off the
    // send rather than close the window.
    whileSending = [this] {
        if (idleCalls == 3) {
            EXPECT_TRUE(form->isSending());
            form->close();
        }
    };
    press("Command2");
    EXPECT_FALSE(closed);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isSending());
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].title, QStringLiteral("送信エラー"));
    EXPECT_TRUE(boxes.asked[0].text.contains(u"送信を中止しました")) << s(boxes.asked[0].text);
    EXPECT_EQ(form->bodyBox()->toPlainText(), kBody);
    // Once the send is over, the window closes as usual.
    form->close();
    EXPECT_TRUE(closed);
}

// No sink is started here, so any real attempt to send would have no server to reach.
TEST_F(BackFormTest, NoSendWhileOtherMailWorkRuns)
{
    open();
    form->fill(QStringLiteral("yamada@example.jp"), QStringLiteral("Re:  件"), kBody);
    {
        // Hold keeps the WorkLock busy until the closing brace, so the press finds other mail work
        // running.
        const WorkLock::Hold check(work);
        press("Command2");
    }
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Information);
    EXPECT_TRUE(boxes.asked[0].text.contains(u"送受信中"));
    // The idle hook never ran, so no network wait began.
    EXPECT_EQ(idleCalls, 0);
    EXPECT_FALSE(closed);
}

// Command3 must close the window, clear the body, send nothing, and show no box.
TEST_F(BackFormTest, StopClosesWithoutSendingAndDropsTheReply)
{
    startSink();
    open();
    form->fill(QStringLiteral("yamada@example.jp"), QStringLiteral("Re:  件"), kBody);
    press("Command3");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(bodyAtClose.isEmpty());
    EXPECT_TRUE(sink.messages().isEmpty());
    EXPECT_TRUE(boxes.asked.isEmpty());
}

TEST_F(BackFormTest, PasteIntoBodyJoinsTheClipboardAndTheReceivedBody)
{
    // The received body has spaces at both ends, to show which results are trimmed.
    received.current().setBody(QStringLiteral("  受信した本文\n二行目  "));
    struct Case {
        QString clipboard;
        QString body;
    };
    // With an empty clipboard the new body is four newlines plus the received body trimmed; with
    // text, that text comes first with its own spaces kept.
    const std::vector<Case> cases = {
        {QString(), QStringLiteral("\n\n\n\n受信した本文\n二行目")},
        {QStringLiteral("  引用した一文  "), QStringLiteral("  引用した一文  \n\n\n\n受信した本文\n二行目")},
    };
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(s(c.clipboard));
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (c.clipboard.isEmpty())
            clipboard->clear();
        else
            clipboard->setText(c.clipboard);
        // Text already typed in the box is replaced; it appears in neither expected body.
        form->bodyBox()->setPlainText(QStringLiteral("打ちかけの返事"));
        press("Command4");
        // The clipboard keeps the whole new body; the box has it trimmed.
        EXPECT_EQ(s(clipboard->text()), s(c.body));
        EXPECT_EQ(s(form->bodyBox()->toPlainText()), s(trimSpaces(c.body)));
    }
}

TEST_F(BackFormTest, TheLayoutFollowsTheWindowSize)
{
    open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("返事を書く"));
    // The attachment titles list stays hidden until something is attached.
    EXPECT_TRUE(form->attachmentTitles()->isHidden());

    // A window 10,000 twips wide (8,000 high).
    form->resize(ui::px(10000), ui::px(8000));
    form->layOut(10000, 8000);
    EXPECT_EQ(form->bodyBox()->width(), ui::px(9900));
    EXPECT_EQ(form->toBox()->width(), ui::px(7000));
    EXPECT_EQ(form->subjectBox()->width(), ui::px(7000));
    EXPECT_EQ(form->attachmentBox()->width(), ui::px(4000));
    const char *const keys[] = {"AttachCommand", "Command9", "Command10"};
    const int lefts[] = {5240, 6060, 6940};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(form->findChild<QPushButton *>(QLatin1String(keys[i]))->x(), ui::px(lefts[i])) << keys[i];
    EXPECT_EQ(form->bodyBox()->height(), ui::px(5920));
    // Tops and lefts stay as designed.
    EXPECT_EQ(form->bodyBox()->pos(), QPoint(0, ui::px(1680)));
    EXPECT_EQ(form->attachmentBox()->pos(), QPoint(ui::px(1080), ui::px(1320)));

    // A real resize applies the rule, and the body stays above the status
    // bar and inside the window however small the window gets.
    for (const QSize size : {QSize(800, 600), QSize(451, 377), QSize(300, 200)}) {
        form->resize(size);
        const QRect frame = form->frameGeometry();
        EXPECT_EQ(form->toBox()->width(), ui::px(qRound(frame.width() * 15 * 0.7)));
        EXPECT_EQ(form->attachmentBox()->width(), ui::px(qRound(frame.width() * 15 * 0.4)));
        const QRect body = form->bodyBox()->geometry();
        // QRect::right() is x + width - 1, so this keeps the body's last column inside the window.
        EXPECT_LE(body.right(), form->width() - 1);
        // The body's bottom edge must not pass the top of the status bar.
        EXPECT_LE(body.bottom(), form->findChild<QStatusBar *>()->y());
    }
}
