// The received-mail window: filling, showing a row, deleting (offscreen).
#include "core/cp932.h"
#include "core/options.h"
#include "core/programfolder.h"
#include "core/worklock.h"
#include "mail/attachmentnote.h"
#include "mail/inbox.h"
#include "mail/mailexport.h"
#include "mail/mailimport.h"
#include "mail/mimeparse.h"
#include "mail/originals.h"
#include "reader/receivedsearch.h"
#include "reader/tyakuform.h"
#include "store/recordfile.h"
#include "support/fakes.h"
#include "support/scripted.h"
#include "ui/editorstate.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::testing;
using reader::TyakuForm;

namespace {

class TyakuFormTest : public ::testing::Test {
protected:
    TyakuFormTest()
        : file(dir.file(QStringLiteral("zpxdata2.data")), dir.file(QStringLiteral("ZPXDATA2.TMP")))
    {
    }

    void add(const QString &subject, const QString &from, const QString &date, const QString &body)
    {
        store::MailRecord &r = file.buffer();
        r.setSubject(subject);
        r.setFrom(from);
        r.setDate(date);
        r.setBody(body);
        ASSERT_TRUE(file.append().ok());
    }
    void addNumbered(int count)
    {
        for (int i = 1; i <= count; ++i)
            add(QStringLiteral("件名%1").arg(i), QStringLiteral("差出人%1").arg(i), QStringLiteral("日付%1").arg(i),
                QStringLiteral("  本文%1  ").arg(i));
    }

    std::unique_ptr<TyakuForm> open()
    {
        TyakuForm::Links links;
        links.resetMinuteCount = [this] { ++minuteResets; };
        links.registerSender = [this](const QString &address) { registered << address; };
        links.reply = [this](const QString &to, const QString &subject, const QString &body) {
            replies << QStringList{to, subject, body};
        };
        auto form = std::make_unique<TyakuForm>(inbox, options, staged,
                                                TyakuForm::Kit{boxes, files, printer, editor,
                                                               dir.file(QStringLiteral("■TextQuickSave")), desktop,
                                                               attachments, mailExport, search.get(), newImport},
                                                std::move(links));
        form->FillReceivedList();
        return form;
    }

    // The Subject column of every row.
    static QStringList subjects(TyakuForm &form)
    {
        QStringList out;
        QAbstractItemModel *m = form.mailList()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, 0).data().toString();
        return out;
    }
    static void click(TyakuForm &form, int row)
    {
        QTreeView *list = form.mailList();
        const QModelIndex index = list->model()->index(row, 0);
        list->setCurrentIndex(index);
        form.ShowSelectedMail(row);
    }
    // The window with the search over all mail, its index built.
    std::unique_ptr<TyakuForm> openSearching(const QString &indexPath)
    {
        search = std::make_unique<reader::ReceivedSearch>(inbox,
                                                          mail::Inbox::Files{file.path(), file.tempPath(),
                                                                             dir.file(QStringLiteral("originals")),
                                                                             dir.file(QStringLiteral("uidl.pending"))},
                                                          indexPath);
        auto form = open();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !search->building(); }, 10000));
        QCoreApplication::processEvents();
        return form;
    }
    // Types `words` into the search box and waits for the list to follow.
    static void searchAll(TyakuForm &form, const QString &words)
    {
        QLineEdit *box = form.findChild<QLineEdit *>(QStringLiteral("txtSearchAll"));
        box->clear();
        // As an input method commits it (Japanese is typed that way).
        QInputMethodEvent typed;
        typed.setCommitString(words);
        QApplication::sendEvent(box, &typed);
        // The list follows a moment after the last key, not at once.
        auto *delay = form.findChild<QTimer *>(QStringLiteral("searchDelay"));
        ASSERT_NE(delay, nullptr);
        EXPECT_TRUE(delay->isActive());
        EXPECT_TRUE(QTest::qWaitFor([delay] { return !delay->isActive(); }, 10000));
    }
    static void press(TyakuForm &form, const char *name)
    {
        form.findChild<QPushButton *>(QLatin1String(name))->click();
    }

    TempDir dir;
    store::MailFile file;
    Options options;
    mail::ReceivedMail staged;
    ScriptedBoxes boxes;
    ScriptedFiles files;
    WorkLock work;
    // The window's received mail: the file above, the originals and the
    // journal beside it.
    mail::Inbox inbox{
        {file.path(), file.tempPath(), dir.file(QStringLiteral("originals")), dir.file(QStringLiteral("uidl.pending"))},
        work};
    ui::EditorState editor;
    ScriptedPrinter printer;
    ScriptedDesktop desktop;
    QString attachments = dir.file(QStringLiteral("添付フォルダ"));
    mail::MailExport mailExport{inbox};
    int minuteResets = 0;
    QStringList registered;
    QList<QStringList> replies;
    std::unique_ptr<reader::ReceivedSearch> search;
    // The import, into this folder's received mail and attachment folder.
    ProgramFolder programFolder{dir.path()};
    std::function<std::unique_ptr<mail::MailImport>()> newImport = [this] {
        return std::make_unique<mail::MailImport>(programFolder, inbox, work);
    };
};

} // namespace

TEST_F(TyakuFormTest, FillShowsEveryRowAndEndsOnTheLastRecord)
{
    addNumbered(3);
    // A dead record still has its row; a field with a NUL shows up to it.
    add(QStringLiteral("前半") + QChar(0) + QStringLiteral("後半"), QStringLiteral("x"), QStringLiteral("y"),
        QStringLiteral("最後の本文"));
    ASSERT_TRUE(file.setLiveFlags(2, 2, 0).ok());

    auto form = open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("着信履歴"));
    EXPECT_EQ(subjects(*form), (QStringList{QStringLiteral("件名1"), QStringLiteral("件名2"), QStringLiteral("件名3"),
                                            QStringLiteral("前半")}));
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("4"));
    EXPECT_EQ(form->subjectBox()->text().left(2), QStringLiteral("前半"));
    EXPECT_EQ(form->bodyBox()->toPlainText(), QStringLiteral("最後の本文"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("最後の本文"));

    // A click shows its own record, trimmed, and leaves it on the clipboard.
    click(*form, 1);
    EXPECT_EQ(form->subjectBox()->text(), QStringLiteral("件名2"));
    EXPECT_EQ(form->fromBox()->text(), QStringLiteral("差出人2"));
    EXPECT_EQ(form->dateBox()->text(), QStringLiteral("日付2"));
    EXPECT_EQ(form->bodyBox()->toPlainText(), QStringLiteral("本文2"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("本文2"));
    EXPECT_EQ(form->selectionMarker()->text(), QStringLiteral("1"));
    EXPECT_EQ(inbox.current().subject().trimmed(), QStringLiteral("件名2"));
    EXPECT_TRUE(boxes.asked.isEmpty());
}

TEST(BoxText, IsWhatThePlainTextBoxGivesBack)
{
    // The clipboard gets the body as the box would give it back, without
    // the box being set twice: each text as a QPlainTextEdit returns it.
    const QString texts[] = {
        QStringLiteral("行1\r\n行2\r\n"),
        QStringLiteral("CRだけ\rLFだけ\n\r\n\r\r\n\n"),
        QStringLiteral("段落\u2029改行\u2028終わり"),
        QStringLiteral("\u00a0前後に空き\u00a0 "),
        QStringLiteral("了解です\U0001F44D\U0001F3FB 🇯🇵 1\uFE0F\u20E3 葛\U000E0100飾\r\n"),
        QString(),
    };
    for (const QString &text : texts) {
        QPlainTextEdit box;
        box.setPlainText(text);
        EXPECT_EQ(TyakuForm::boxText(text).toStdString(), box.toPlainText().toStdString());
    }
}

TEST_F(TyakuFormTest, ARowChangeSetsTheBodyBoxOnce)
{
    // The fill and each row change put the body into the box once (a long
    // original laid out twice was the cost of a row change), and the
    // clipboard still holds what the box shows.
    add(QStringLiteral("一"), QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("  一の本文\r\n二行目  "));
    add(QStringLiteral("二"), QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("二の本文"));
    int sets = 0;
    auto form = open();
    QObject::connect(form->bodyBox(), &QPlainTextEdit::textChanged, [&sets] { ++sets; });
    for (int row : {0, 1, 0}) {
        sets = 0;
        click(*form, row);
        EXPECT_EQ(sets, 1) << "row " << row;
        EXPECT_EQ(QGuiApplication::clipboard()->text(), form->bodyBox()->toPlainText());
    }
    EXPECT_EQ(form->bodyBox()->toPlainText(), QStringLiteral("一の本文\n二行目"));
}

TEST_F(TyakuFormTest, TheKeyboardChoosesARowAsAClickDoes)
{
    addNumbered(12);
    auto form = open();
    QTreeView *list = form->mailList();
    list->setFocus();
    const auto shown = [&] { return form->subjectBox()->text(); };
    const auto currentSubject = [&] { return list->currentIndex().data().toString(); };

    // Home to the first row: its mail, the marker, the clipboard and the
    // buffer as after a click; reply takes it.
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(shown(), QStringLiteral("件名1"));
    EXPECT_EQ(form->bodyBox()->toPlainText(), QStringLiteral("本文1"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("本文1"));
    EXPECT_EQ(inbox.current().subject().trimmed(), QStringLiteral("件名1"));
    EXPECT_EQ(form->selectionMarker()->text(), QStringLiteral("1"));
    QTest::keyClick(list, Qt::Key_Down);
    form->reply();
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0],
              (QStringList{QStringLiteral("差出人2"), QStringLiteral("Re:  件名2"), QStringLiteral("本文2")}));

    // Page Down: quick save writes the mail now shown.
    QTest::keyClick(list, Qt::Key_PageDown);
    ASSERT_GT(list->currentIndex().row(), 1);
    EXPECT_EQ(shown(), currentSubject());
    form->quickSave();
    EXPECT_TRUE(
        QFileInfo::exists(dir.file(QStringLiteral("■TextQuickSave/") + currentSubject() + QStringLiteral(".txt"))));
    EXPECT_TRUE(form->selectionMarker()->text().isEmpty());

    // Enter on the same row shows its mail again, and chooses it.
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(form->bodyBox()->toPlainText(), QStringLiteral("本文%1").arg(list->currentIndex().row() + 1));
    EXPECT_EQ(form->selectionMarker()->text(), QStringLiteral("1"));

    // End: delete one removes the last mail.
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(shown(), QStringLiteral("件名12"));
    boxes.answers.push_back(MessageAnswer::Yes);
    press(*form, "Command3");
    EXPECT_EQ(file.count(), 11);
    EXPECT_EQ(subjects(*form).last(), QStringLiteral("件名11"));
    EXPECT_TRUE(boxes.asked.size() == 1 && boxes.asked[0].buttons == MessageButtons::YesNo);
}

// The mail shown is always the list's current row and its one selected
// (highlighted) row, whatever chose it; delete one removes that mail.
TEST_F(TyakuFormTest, TheRowShownIsTheCurrentAndSelectedRow)
{
    addNumbered(30);
    auto form = open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTreeView *list = form->mailList();
    const auto expectChosen = [&](const char *how) {
        const QModelIndex current = list->currentIndex();
        ASSERT_TRUE(current.isValid()) << how;
        EXPECT_EQ(form->subjectBox()->text(), current.data().toString()) << how;
        const QModelIndexList selected = list->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1) << how;
        EXPECT_EQ(selected[0].row(), current.row()) << how;
        EXPECT_EQ(form->selectionMarker()->text(), QStringLiteral("1")) << how; // chosen for the commands
    };
    // Tab from the box before the list, then Enter on the row it is on.
    QWidget *before = form->searchAllBox();
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_Return);
    expectChosen("Enter");
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char *how;
    };
    for (const Step &step :
         {Step{Qt::Key_Home, {}, "Home"}, Step{Qt::Key_Down, {}, "Down"}, Step{Qt::Key_PageDown, {}, "Page Down"},
          Step{Qt::Key_Up, {}, "Up"}, Step{Qt::Key_Down, Qt::ControlModifier, "Ctrl+Down"},
          Step{Qt::Key_End, {}, "End"}, Step{Qt::Key_PageUp, {}, "Page Up"}, Step{Qt::Key_Return, {}, "Enter again"},
          Step{Qt::Key_Space, {}, "Space"}, Step{Qt::Key_Space, Qt::ControlModifier, "Ctrl+Space"}}) {
        form->reply(); // a command uses the choice up: the key chooses again
        QTest::keyClick(list, step.key, step.modifiers);
        expectChosen(step.how);
    }
    // A click, and a Ctrl+click that would take the highlight away.
    const QModelIndex third = list->model()->index(2, 0);
    list->scrollTo(third);
    const QPoint at = list->visualRect(third).center();
    form->reply();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    expectChosen("click");
    EXPECT_EQ(list->currentIndex().row(), 2);
    form->reply();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    expectChosen("Ctrl+click");

    // Delete one from the keyboard (Space on the row, Shift+Tab back to the
    // button, Space): the highlighted mail goes.
    form->reply();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Space);
    for (int i = 0; i < 6; ++i) // the search box, the count, the other commands
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("Command3"));
    boxes.answers.push_back(MessageAnswer::Yes);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_FALSE(boxes.asked.isEmpty());
    EXPECT_EQ(boxes.asked.last().title, QStringLiteral("確認"));
    EXPECT_EQ(file.count(), 29);
    EXPECT_FALSE(subjects(*form).contains(QStringLiteral("件名3")));
}

// 見る (or a check) opens the window on the last mail: the list has the
// keyboard focus on that row, highlighted, and the arrow keys move at once.
TEST_F(TyakuFormTest, TheListOpensFocusedOnTheMailShown)
{
    addNumbered(20);
    auto form = open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTreeView *list = form->mailList();
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(list->currentIndex().row(), 19);
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(list->selectionModel()->isRowSelected(19, {}));
    EXPECT_EQ(form->subjectBox()->text(), QStringLiteral("件名20"));
    EXPECT_TRUE(list->visualRect(list->currentIndex()).intersects(list->viewport()->rect()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(form->subjectBox()->text(), QStringLiteral("件名19"));
    EXPECT_TRUE(list->selectionModel()->isRowSelected(18, {}));

    // After a delete the list is on the mail shown again, the last one.
    boxes.answers.push_back(MessageAnswer::Yes);
    press(*form, "Command3");
    EXPECT_EQ(file.count(), 19);
    EXPECT_EQ(form->subjectBox()->text(), QStringLiteral("件名20"));
    EXPECT_EQ(list->currentIndex().row(), 18);
    EXPECT_TRUE(list->selectionModel()->isRowSelected(18, {}));
}

// Esc closes the window wherever the focus is; F10 opens the first menu,
// and Esc then closes only the menu (and then leaves the menu bar).
TEST_F(TyakuFormTest, EscClosesTheWindowAndF10OpensTheMenus)
{
    addNumbered(2);
    for (const char *name : {"MailListView", "Text1", "rtfEd", "Text7", "Command3"}) {
        auto form = open();
        form->setAttribute(Qt::WA_DeleteOnClose, false); // the test owns it
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QSignalSpy closed(form.get(), &ui::Form::closed);
        auto *control = form->findChild<QWidget *>(QLatin1String(name));
        control->setFocus();
        if (QLatin1String(name) == QLatin1String("MailListView")) {
            QTest::keyClick(control, Qt::Key_F10);
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(menu->title(), QStringLiteral("ファイル(&F)"));
            // Esc closes the menu, the next gives the focus back to the list.
            QTest::keyClick(menu, Qt::Key_Escape);
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            EXPECT_EQ(QApplication::focusWidget(), control);
            EXPECT_TRUE(form->isVisible());
            EXPECT_EQ(closed.size(), 0);
        }
        QTest::keyClick(control, Qt::Key_Escape);
        EXPECT_FALSE(form->isVisible()) << name;
        EXPECT_EQ(closed.size(), 1) << name;
    }
}

// With hover help on, the help box stays out of the way until the mouse is
// over a control it explains.
TEST_F(TyakuFormTest, TheHelpBoxShowsOnlyWithAnExplanation)
{
    options.explanation = true;
    addNumbered(2);
    auto form = open();
    EXPECT_FALSE(form->helpBox()->isVisible());
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(form->findChild<QPushButton *>(QStringLiteral("Command6")), &enter);
    EXPECT_TRUE(form->helpBox()->isVisible());
    EXPECT_EQ(form->helpBox()->toPlainText(), QStringLiteral("受信したメール全件削除します。"));
    QApplication::sendEvent(form->mailList()->viewport(), &enter);
    EXPECT_FALSE(form->helpBox()->isVisible());
}

TEST_F(TyakuFormTest, RowsFollowTheFileWhileACheckAppendsAndAfterACompaction)
{
    addNumbered(3);
    auto form = open();
    EXPECT_EQ(subjects(*form),
              (QStringList{QStringLiteral("件名1"), QStringLiteral("件名2"), QStringLiteral("件名3")}));
    // A check appends while the window is open: the rows listed stay right,
    // the next fill lists the new ones and ends on the newest.
    add(QStringLiteral("新着1"), QStringLiteral("f"), QStringLiteral("d"), QStringLiteral("b"));
    add(QStringLiteral("新着2"), QStringLiteral("f"), QStringLiteral("d"), QStringLiteral("最新"));
    EXPECT_EQ(subjects(*form).size(), 3);
    EXPECT_EQ(subjects(*form)[2], QStringLiteral("件名3"));
    form->FillReceivedList();
    EXPECT_EQ(subjects(*form), (QStringList{QStringLiteral("件名1"), QStringLiteral("件名2"), QStringLiteral("件名3"),
                                            QStringLiteral("新着1"), QStringLiteral("新着2")}));
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("5"));
    EXPECT_EQ(form->bodyBox()->toPlainText(), QStringLiteral("最新"));

    // A compaction moves every later record up: the rows show that.
    click(*form, 0);
    boxes.answers.push_back(MessageAnswer::Yes);
    press(*form, "Command3");
    EXPECT_EQ(subjects(*form), (QStringList{QStringLiteral("件名2"), QStringLiteral("件名3"), QStringLiteral("新着1"),
                                            QStringLiteral("新着2")}));
    click(*form, 2);
    EXPECT_EQ(form->subjectBox()->text(), QStringLiteral("新着1"));
}

TEST_F(TyakuFormTest, EmptyFileAndAClickOnTheEmptyList)
{
    auto form = open();
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("0"));
    EXPECT_TRUE(subjects(*form).isEmpty());
    form->ShowSelectedMail(-1);
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].text, QStringLiteral("選択するデータがありません。"));
    EXPECT_EQ(boxes.asked[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(form->selectionMarker()->text(), QStringLiteral("1"));
    // Delete one after it: asked, nothing to delete, nothing fails.
    press(*form, "Command3");
    EXPECT_EQ(file.count(), 0);
}

TEST_F(TyakuFormTest, DeleteOneAsksRemovesTheRowAndNeedsANewClick)
{
    addNumbered(3);
    auto form = open();
    // Without a click: refused.
    press(*form, "Command3");
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0].text, QStringLiteral("データが選択されていません"));

    // No: the file stays, the body and the marker are emptied.
    click(*form, 0);
    boxes.answers.push_back(MessageAnswer::No);
    press(*form, "Command3");
    EXPECT_EQ(boxes.asked.last(),
              (MessageRequest{QStringLiteral("選択された（行、青色）データを削除します。よろしいですか"),
                              QStringLiteral("確認"), MessageIcon::Question, MessageButtons::YesNo}));
    EXPECT_EQ(file.count(), 3);
    EXPECT_TRUE(form->bodyBox()->toPlainText().isEmpty());
    EXPECT_TRUE(form->selectionMarker()->text().isEmpty());

    // Yes: the middle one goes, the others keep their order.
    click(*form, 1);
    boxes.answers.push_back(MessageAnswer::Yes);
    press(*form, "Command3");
    EXPECT_EQ(subjects(*form), (QStringList{QStringLiteral("件名1"), QStringLiteral("件名3")}));
    EXPECT_EQ(file.count(), 2);
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("2"));
    EXPECT_EQ(form->subjectBox()->text(), QStringLiteral("件名3"));
    EXPECT_TRUE(form->selectionMarker()->text().isEmpty());

    // The only one left of a single-record file.
    click(*form, 0);
    press(*form, "Command3");
    click(*form, 0);
    press(*form, "Command3");
    EXPECT_EQ(file.count(), 0);
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("0"));
    EXPECT_TRUE(form->subjectBox()->text().isEmpty());
    EXPECT_TRUE(form->bodyBox()->toPlainText().isEmpty());
}

TEST_F(TyakuFormTest, DeleteAllWithAndWithoutAClick)
{
    addNumbered(4);
    auto form = open();
    boxes.answers.push_back(MessageAnswer::No);
    press(*form, "Command6");
    EXPECT_EQ(file.count(), 4);
    EXPECT_EQ(boxes.asked.last().text, QStringLiteral("すべてのデータを削除して良いですか？"));

    press(*form, "Command6"); // no click needed
    EXPECT_EQ(QFileInfo(file.path()).size(), 0);
    EXPECT_TRUE(subjects(*form).isEmpty());
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("0"));
    EXPECT_TRUE(form->subjectBox()->text().isEmpty());
    EXPECT_EQ(minuteResets, 1);

    // On an empty file it still asks, and the marker stays as it was.
    click(*form, -1);
    press(*form, "Command6");
    EXPECT_EQ(boxes.asked.last().text, QStringLiteral("すべてのデータを削除して良いですか？"));
    EXPECT_EQ(form->selectionMarker()->text(), QStringLiteral("1"));
}

TEST_F(TyakuFormTest, AFailedCompactionLosesNothingAndSaysSo)
{
    addNumbered(3);
    auto form = open();
    store::RecordFileBase::compactFaultHook = [](store::RecordFileBase::CompactStep step) {
        return step != store::RecordFileBase::CompactStep::Replace;
    };
    click(*form, 0);
    press(*form, "Command3");
    store::RecordFileBase::compactFaultHook = nullptr;
    ASSERT_FALSE(boxes.asked.isEmpty());
    EXPECT_EQ(boxes.asked.last().icon, MessageIcon::Warning);
    // Every record is still there, live, and listed.
    EXPECT_EQ(file.count(), 3);
    EXPECT_EQ(subjects(*form).size(), 3);
    ASSERT_EQ(file.read(1), store::ReadResult::Ok);
    EXPECT_EQ(file.buffer().liveFlag(), 1);
}

TEST_F(TyakuFormTest, NothingIsDeletedWhileMailWorkRunsOrACutShortCheckWaits)
{
    addNumbered(2);
    auto form = open();
    {
        const WorkLock::Hold hold(work);
        click(*form, 0);
        press(*form, "Command3");
        press(*form, "Command6");
        EXPECT_EQ(file.count(), 2);
        EXPECT_EQ(boxes.asked.last().icon, MessageIcon::Information);
    }
    // A check that was cut short left its journal: its records keep their
    // places until the next check has settled them.
    const QString journal = dir.file(QStringLiteral("uidl.pending"));
    writeAll(journal, "1 x y\n");
    auto waiting = std::make_unique<TyakuForm>(
        inbox, options, staged,
        TyakuForm::Kit{boxes, files, printer, editor, dir.path(), desktop, attachments, mailExport},
        TyakuForm::Links{});
    waiting->FillReceivedList();
    click(*waiting, 0);
    press(*waiting, "Command3");
    press(*waiting, "Command6");
    EXPECT_EQ(file.count(), 2);
    EXPECT_TRUE(boxes.asked.last().text.contains(QStringLiteral("受信")));
}

TEST_F(TyakuFormTest, ColumnWidthsStayAndTheLayoutFollowsTheWindow)
{
    auto form = open();
    QTreeView *list = form->mailList();
    const int subjectWidth = list->columnWidth(0);
    EXPECT_EQ(list->columnWidth(1), list->columnWidth(2));
    form->resize(900, 700);
    EXPECT_EQ(list->columnWidth(0), subjectWidth);
    // The list takes a quarter of the height; the three boxes sit under it,
    // side by side, half, three tenths and a fifth of the width.
    const QRect frame = form->frameGeometry();
    EXPECT_NEAR(list->height(), frame.height() / 4, 1);
    EXPECT_NEAR(form->subjectBox()->width(), frame.width() / 2, 1);
    EXPECT_NEAR(form->fromBox()->width(), frame.width() * 3 / 10, 1);
    EXPECT_EQ(form->fromBox()->x(), form->subjectBox()->x() + form->subjectBox()->width());
    EXPECT_EQ(form->dateBox()->x(), form->fromBox()->x() + form->fromBox()->width());
    EXPECT_NEAR(form->subjectBox()->y(), list->y() + list->height(), 2);
    EXPECT_GT(form->bodyBox()->y(), form->subjectBox()->y() + form->subjectBox()->height() - 2);
}

TEST(QuickSaveName, SubjectsBecomeSafeNamesInTheFolder)
{
    const struct {
        const char16_t *subject;
        const char16_t *name;
    } cases[] = {
        {u"会議の日程", u"会議の日程.txt"},
        {u"", u"件名なし.txt"},
        {u"...", u"件名なし.txt"},
        {u"請求書 11/30", u"請求書 11_30.txt"},
        {u"../../etc/passwd", u"etc_passwd.txt"},
        {u"重要*至急?", u"重要_至急_.txt"},
        {u"末尾に点.", u"末尾に点.txt"},
        {u".hidden", u"hidden.txt"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TyakuForm::quickSaveName(QString::fromUtf16(c.subject)), QString::fromUtf16(c.name))
            << QString::fromUtf16(c.subject).toStdString();
}

TEST_F(TyakuFormTest, QuickSaveWritesTheHeaderBlockAndAsksBeforeOverwriting)
{
    add(QStringLiteral("見積 1/2"), QStringLiteral("佐藤 <sato@example.jp>"), QStringLiteral("Tue, 8 Dec 2026"),
        QStringLiteral("本文です"));
    auto form = open();
    const QString saved = dir.file(QStringLiteral("■TextQuickSave/見積 1_2.txt"));
    const QByteArray expected = cp932::encode(QStringLiteral("Subject:  見積 1/2\r\nFrom:  佐藤 <sato@example.jp>\r\n"
                                                             "Date:  Tue, 8 Dec 2026\r\nBody:  本文です\r\n"));

    form->quickSave(); // no click yet
    EXPECT_EQ(boxes.asked.last().text, QStringLiteral("データが選択されていません"));
    EXPECT_FALSE(QFileInfo::exists(saved));

    click(*form, 0);
    form->quickSave();
    EXPECT_EQ(readAll(saved), expected);
    EXPECT_EQ(form->bodyBox()->toPlainText(),
              cp932::decode(expected).chopped(2).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    EXPECT_TRUE(form->selectionMarker()->text().isEmpty());

    // Again: No keeps the file, Yes replaces it.
    writeAll(saved, "old");
    click(*form, 0);
    boxes.answers.push_back(MessageAnswer::No);
    form->quickSave();
    EXPECT_EQ(boxes.asked.last().title, QStringLiteral("確認"));
    EXPECT_EQ(readAll(saved), QByteArray("old"));
    click(*form, 0);
    boxes.answers.push_back(MessageAnswer::Yes);
    form->quickSave();
    EXPECT_EQ(readAll(saved), expected);

    // A folder in the way of the file: said, and the window goes on.
    QFile::remove(saved);
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("■TextQuickSave/見積 1_2.txt/x"))));
    click(*form, 0);
    const qsizetype asked = boxes.asked.size();
    boxes.answers.push_back(MessageAnswer::Yes);
    form->quickSave();
    ASSERT_GT(boxes.asked.size(), asked);
    EXPECT_EQ(boxes.asked.last().icon, MessageIcon::Warning);
}

TEST_F(TyakuFormTest, CopyTakesTheFieldLastPointedAt)
{
    add(QStringLiteral("件名"), QStringLiteral("from@example.jp"), QStringLiteral("日付"), QStringLiteral("本文"));
    auto form = open();
    QGuiApplication::clipboard()->setText(QStringLiteral("something"));
    form->copyPreview(); // nothing pointed at yet: an empty preview
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

    QTest::mouseMove(form->fromBox(), QPoint(5, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form->fromBox(), &move);
    EXPECT_EQ(form->previewBox()->text(), QStringLiteral("from@example.jp"));
    EXPECT_TRUE(form->copyButton()->styleSheet().contains(QColor(0, 0, 255).name()));
    form->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("from@example.jp"));
}

TEST_F(TyakuFormTest, SearchAndFindNextStepThroughMatchesWithoutOverlap)
{
    add(QStringLiteral("s"), QStringLiteral("f"), QStringLiteral("d"), QStringLiteral("ああaaあaaa"));
    auto form = open();
    const auto selection = [&] {
        const QTextCursor c = form->bodyBox()->textCursor();
        return std::pair(c.selectionStart(), c.selectedText());
    };
    form->searchBox()->setText(QStringLiteral("aa"));
    form->search();
    EXPECT_EQ(selection(), std::pair(2, QStringLiteral("aa")));
    form->findNext();
    EXPECT_EQ(selection(), std::pair(5, QStringLiteral("aa"))); // not the overlapping one at 3
    form->findNext();
    EXPECT_EQ(form->lastSearchPosition(), 0); // the last "a" alone is no match
    EXPECT_EQ(selection(), std::pair(5, QStringLiteral("aa")));
    form->findNext(); // from the start again
    EXPECT_EQ(selection(), std::pair(2, QStringLiteral("aa")));

    // Case and width count; an empty search text puts the caret at the start.
    form->searchBox()->setText(QStringLiteral("ＡＡ"));
    form->search();
    EXPECT_EQ(form->lastSearchPosition(), 0);
    form->searchBox()->clear();
    form->findNext();
    EXPECT_EQ(selection(), std::pair(0, QString()));
    EXPECT_EQ(form->lastSearchPosition(), 1);
}

TEST_F(TyakuFormTest, ReplyAndRegisterSenderTakeTheShownMail)
{
    add(QStringLiteral("Re: 打ち合わせ"), QStringLiteral(" 山田 <yamada@example.jp> "), QStringLiteral("d"),
        QStringLiteral("  本文  "));
    auto form = open();
    form->reply();
    EXPECT_TRUE(replies.isEmpty()); // needs a click
    click(*form, 0);
    form->reply();
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0], (QStringList{QStringLiteral("山田 <yamada@example.jp>"),
                                       QStringLiteral("Re:  Re: 打ち合わせ"), QStringLiteral("本文")}));
    EXPECT_TRUE(form->selectionMarker()->text().isEmpty());
    form->registerSender();
    EXPECT_TRUE(registered.isEmpty()); // the click was used up
    click(*form, 0);
    form->registerSender();
    EXPECT_EQ(registered, QStringList{QStringLiteral("山田 <yamada@example.jp>")});
}

TEST_F(TyakuFormTest, SaveWithNameTwiceStacksTwoHeaderBlocks)
{
    add(QStringLiteral("件名"), QStringLiteral("f"), QStringLiteral("d"), QStringLiteral("本文"));
    auto form = open();
    const QString first = dir.file(QStringLiteral("one.txt")), second = dir.file(QStringLiteral("two.txt"));
    files.answers = {first, second};
    form->saveWithName();
    form->saveWithName();
    EXPECT_EQ(files.asked.last().kind, FileDialogKind::Save);
    EXPECT_EQ(readAll(first),
              cp932::encode(QStringLiteral("Subject:  件名\r\nFrom:  f\r\nDate:  d\r\nBody:  本文\r\n")));
    EXPECT_TRUE(readAll(second).startsWith(
        cp932::encode(QStringLiteral("Subject:  件名\r\nFrom:  f\r\nDate:  d\r\nBody:  Subject:  件名\r\n"))));
    EXPECT_EQ(form->windowTitle(), second);
}

TEST_F(TyakuFormTest, TheEditorFileLoadsAtOpenOrTheUserSkipsIt)
{
    // A current file that can not be read: OK tries again, Cancel goes on.
    editor.fileName = dir.file(QStringLiteral("gone/新規作成.TXT"));
    boxes.answers = {MessageAnswer::Ok, MessageAnswer::Cancel};
    auto form = open();
    ASSERT_EQ(boxes.asked.size(), 2);
    EXPECT_EQ(boxes.asked[0], (MessageRequest{QString(), programTitle() + QStringLiteral("  Form_LoadError"),
                                              MessageIcon::Warning, MessageButtons::OkCancel}));
    form.reset();

    writeAll(dir.file(QStringLiteral("note.txt")), cp932::encode(QStringLiteral("メモ")));
    editor.fileName = dir.file(QStringLiteral("note.txt"));
    auto window = std::make_unique<TyakuForm>(
        inbox, options, staged,
        TyakuForm::Kit{boxes, files, printer, editor, dir.path(), desktop, attachments, mailExport},
        TyakuForm::Links{});
    EXPECT_EQ(window->bodyBox()->toPlainText(), QStringLiteral("メモ"));
    EXPECT_FALSE(editor.modified);
}

TEST_F(TyakuFormTest, DamagedFilesAndAFileThatGoesAwayAreSaidAndNothingIsLost)
{
    addNumbered(2);
    // Bytes that are no cp932 in a field, and half a record at the end.
    QFile f(file.path());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(0);
    f.write("\x82\xff\x85", 3);
    f.seek(f.size());
    f.write(QByteArray(32284 / 2, 'x'));
    f.close();

    auto form = open();
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("2"));
    EXPECT_TRUE(subjects(*form)[0].contains(QChar(0xFFFD)));
    EXPECT_TRUE(boxes.asked.isEmpty());

    // The file goes while the window shows it: a click says so and the list
    // is read again.
    QFile::remove(file.path());
    click(*form, 1);
    ASSERT_FALSE(boxes.asked.isEmpty());
    EXPECT_EQ(boxes.asked.last().icon, MessageIcon::Warning);
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("0"));
}

namespace {

QStringList buttonTexts(TyakuForm &form)
{
    QStringList out;
    if (QWidget *bar = form.attachmentBar())
        for (QPushButton *b : bar->findChildren<QPushButton *>(QStringLiteral("AttachmentFile")))
            out << b->text();
    return out;
}

bool barShown(TyakuForm &form)
{
    return form.attachmentBar() && !form.attachmentBar()->isHidden();
}

} // namespace

// Records as a mail check writes them: the names below the attachment note
// (one of them with a character the record could not hold), a record of an
// earlier version with the note alone, and mail without attachments.
TEST_F(TyakuFormTest, AttachmentsAreNamedAndOpenedAndOldMailOffersTheFolder)
{
    ASSERT_TRUE(QDir().mkpath(attachments));
    for (const char16_t *name : {u"見積書.pdf", u"写真 (2).jpg", u"絵\U0001F600.png", u"other.txt"})
        writeAll(attachments + u'/' + QString::fromUtf16(name), "x");
    add(QStringLiteral("二つ"), QStringLiteral("f"), QStringLiteral("d"),
        mail::withAttachmentNote(QStringLiteral("本文"),
                                 {QStringLiteral("見積書.pdf"), QStringLiteral("写真 (2).jpg")}));
    add(QStringLiteral("なし"), QStringLiteral("f"), QStringLiteral("d"), QStringLiteral("attach なし"));
    add(QStringLiteral("旧版"), QStringLiteral("f"), QStringLiteral("d"),
        QStringLiteral("本文\r\n") + mail::attachmentNote());
    add(QStringLiteral("絵"), QStringLiteral("f"), QStringLiteral("d"),
        mail::withAttachmentNote(QStringLiteral("本文"),
                                 {QStringLiteral("絵\U0001F600.png"), QStringLiteral("消えた.doc")}));
    auto form = open();

    click(*form, 0);
    EXPECT_EQ(form->shownAttachments(), (QStringList{QStringLiteral("見積書.pdf"), QStringLiteral("写真 (2).jpg")}));
    EXPECT_TRUE(barShown(*form));
    EXPECT_EQ(buttonTexts(*form), form->shownAttachments());
    // The body box makes room for the bar below the detail boxes.
    EXPECT_GE(form->bodyBox()->y(), form->attachmentBar()->geometry().bottom());
    form->attachmentBar()->findChildren<QPushButton *>(QStringLiteral("AttachmentFile"))[1]->click();
    press(*form, "AttachmentFolderButton");
    EXPECT_EQ(desktop.opened, (QStringList{attachments + QStringLiteral("/写真 (2).jpg"), attachments}));

    click(*form, 1);
    EXPECT_FALSE(barShown(*form));
    EXPECT_TRUE(form->shownAttachments().isEmpty());

    // Stored without names: the folder is offered.
    click(*form, 2);
    EXPECT_TRUE(barShown(*form));
    EXPECT_TRUE(buttonTexts(*form).isEmpty());
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("AttachmentLabel"))->text(),
              QStringLiteral("添付ファイルは添付フォルダにあります。"));
    desktop.opened.clear();
    press(*form, "AttachmentFolderButton");
    EXPECT_EQ(desktop.opened, QStringList{attachments});

    // The record holds 〓 for the emoji: the one file it fits is opened. A
    // file that has gone is said, and a desktop that can not open is said.
    click(*form, 3);
    EXPECT_EQ(form->shownAttachments(), (QStringList{QStringLiteral("絵〓.png"), QStringLiteral("消えた.doc")}));
    desktop.opened.clear();
    form->openAttachment(0);
    EXPECT_EQ(desktop.opened, QStringList{attachments + QStringLiteral("/絵\U0001F600.png")});
    form->openAttachment(1);
    EXPECT_EQ(desktop.opened.size(), 1);
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_TRUE(boxes.asked[0].text.contains(QStringLiteral("消えた.doc"))) << boxes.asked[0].text.toStdString();
    desktop.opens = false;
    desktop.why = QStringLiteral("ファイルを開くプログラムが見つかりません（xdg-open）。");
    form->openAttachment(0);
    ASSERT_EQ(boxes.asked.size(), 2);
    EXPECT_EQ(boxes.asked[1].icon, MessageIcon::Warning);
    EXPECT_EQ(boxes.asked[1].text, desktop.why + u'\n' + attachments + QStringLiteral("/絵\U0001F600.png"));
}

// Attachments named with characters a record can not hold (an emoji, 〜 as
// a Mac writes it), as a mail check saves them and lists them in the
// record: each name in the bar opens its own file. So does a name whose file
// an earlier version saved under the name it came with.
TEST_F(TyakuFormTest, NamesTheRecordChangedOpenTheirFiles)
{
    ASSERT_TRUE(QDir().mkpath(attachments));
    auto part = [](const QString &name, const QByteArray &content) {
        return "--b\r\nContent-Type: image/jpeg\r\nContent-Disposition: attachment; filename*=UTF-8''" +
               name.toUtf8().toPercentEncoding() + "\r\n\r\n" + content + "\r\n";
    };
    const QByteArray raw = "Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                           "--b\r\nContent-Type: text/plain\r\n\r\n本文\r\n" +
                           part(u"🎂誕生日会の写真〜12月.jpg"_qs, "cake") +
                           part(u"🍰誕生日会の写真〜12月.jpg"_qs, "tart") + "--b--\r\n";
    const mail::Extraction x = mail::extractAttachments(raw, attachments);
    ASSERT_EQ(x.saved.size(), 2);
    QStringList names;
    for (const mail::SavedAttachment &a : x.saved)
        names << a.fileName;
    writeAll(attachments + u"/旧版〜の表.xls"_qs, "old");
    add(QStringLiteral("誕生日"), QStringLiteral("f"), QStringLiteral("d"),
        mail::withAttachmentNote(x.text, names + QStringList{u"旧版〜の表.xls"_qs}));
    auto form = open();

    click(*form, 0);
    EXPECT_EQ(form->shownAttachments(), (QStringList{u"〓誕生日会の写真～12月.jpg"_qs,
                                                     u"〓誕生日会の写真～12月 (2).jpg"_qs, u"旧版～の表.xls"_qs}));
    desktop.opened.clear();
    for (int i = 0; i < 3; ++i)
        form->attachmentBar()->findChildren<QPushButton *>(QStringLiteral("AttachmentFile"))[i]->click();
    EXPECT_TRUE(boxes.asked.isEmpty()) << boxes.asked.value(0).text.toStdString();
    ASSERT_EQ(desktop.opened.size(), 3);
    EXPECT_EQ(readAll(desktop.opened[0]), "cake");
    EXPECT_EQ(readAll(desktop.opened[1]), "tart");
    EXPECT_EQ(desktop.opened[2], attachments + u"/旧版〜の表.xls"_qs);
}

// The names are part of their record: after a compaction moved the records
// up, each mail still shows its own.
TEST_F(TyakuFormTest, AttachmentNamesStayWithTheirMailAfterADelete)
{
    add(QStringLiteral("A"), QStringLiteral("f"), QStringLiteral("d"),
        mail::withAttachmentNote(QStringLiteral("a"), {QStringLiteral("a1.pdf"), QStringLiteral("a2.pdf")}));
    add(QStringLiteral("B"), QStringLiteral("f"), QStringLiteral("d"), QStringLiteral("b"));
    add(QStringLiteral("C"), QStringLiteral("f"), QStringLiteral("d"),
        mail::withAttachmentNote(QStringLiteral("c"), {QStringLiteral("c1.xlsx")}));
    auto form = open();
    // The fill ends on the last record, C.
    EXPECT_EQ(form->shownAttachments(), QStringList{QStringLiteral("c1.xlsx")});
    click(*form, 0);
    boxes.answers.push_back(MessageAnswer::Yes);
    press(*form, "Command3");
    ASSERT_EQ(subjects(*form), (QStringList{QStringLiteral("B"), QStringLiteral("C")}));
    click(*form, 0);
    EXPECT_FALSE(barShown(*form));
    click(*form, 1);
    EXPECT_EQ(form->shownAttachments(), QStringList{QStringLiteral("c1.xlsx")});
    EXPECT_EQ(form->subjectBox()->text(), QStringLiteral("C"));
}

TEST_F(TyakuFormTest, ExportMenuItemsAskForTheTargetAndTellTheCount)
{
    auto trigger = [](TyakuForm &form, const char *name) {
        QAction *action = form.findChild<QAction *>(QLatin1String(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    };
    {
        // An empty list: no row to export, and nothing to write at all.
        auto empty = open();
        boxes.asked.clear();
        trigger(*empty, "mexporteml");
        trigger(*empty, "mexportmbox");
        EXPECT_TRUE(files.asked.isEmpty());
        ASSERT_EQ(boxes.asked.size(), 2);
        EXPECT_EQ(boxes.asked[0].text, nothingSelectedText());
    }

    add(QStringLiteral("一通目"), QStringLiteral("a@example.jp"), QStringLiteral("Mon, 01 Jan 2024 00:00:00 +0000"),
        QStringLiteral("本文1"));
    add(QStringLiteral("二通目"), QStringLiteral("b@example.jp"), QStringLiteral("Tue, 02 Jan 2024 00:00:00 +0000"),
        QStringLiteral("本文2"));
    auto form = open();
    QMenu *fileMenu = form->findChild<QMenu *>(QStringLiteral("mFile"));
    ASSERT_NE(fileMenu, nullptr);
    QStringList captions;
    for (QAction *a : fileMenu->actions())
        captions << a->text();
    EXPECT_TRUE(captions.contains(QStringLiteral("選択したメールをエクスポート(.eml)…")));
    EXPECT_TRUE(captions.contains(QStringLiteral("すべてのメールをエクスポート(mbox)…")));

    // The chosen row (the first) into a folder.
    const QString folder = dir.file(QStringLiteral("export"));
    ASSERT_TRUE(QDir().mkpath(folder));
    click(*form, 0);
    boxes.asked.clear();
    files.answers = {folder};
    trigger(*form, "mexporteml");
    ASSERT_EQ(files.asked.size(), 1);
    EXPECT_EQ(files.asked[0].kind, FileDialogKind::Folder);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("2024-01-01 0000 一通目.eml")});
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_TRUE(boxes.asked[0].text.startsWith(QStringLiteral("1 件のメールを .eml ファイルに書き出しました。")))
        << boxes.asked[0].text.toStdString();
    EXPECT_TRUE(boxes.asked[0].text.contains(QStringLiteral("そのうち 1 件は原本がないため")));

    // Every mail into one mbox file; the name gets its extension.
    files.answers = {dir.file(QStringLiteral("all"))};
    trigger(*form, "mexportmbox");
    ASSERT_EQ(files.asked.size(), 2);
    EXPECT_EQ(files.asked[1].kind, FileDialogKind::Save);
    EXPECT_EQ(files.asked[1].filter, QStringLiteral("mbox (*.mbox)"));
    EXPECT_EQ(readAll(dir.file(QStringLiteral("all.mbox"))).count("\nFrom "), 1);
    ASSERT_EQ(boxes.asked.size(), 2);
    EXPECT_TRUE(boxes.asked[1].text.startsWith(QStringLiteral("2 件のメールを mbox ファイルに書き出しました。")))
        << boxes.asked[1].text.toStdString();
    EXPECT_EQ(boxes.asked[1].icon, MessageIcon::Information);

    // Cancelled dialogs write nothing and say nothing.
    files.answers = {std::nullopt, std::nullopt};
    trigger(*form, "mexporteml");
    trigger(*form, "mexportmbox");
    EXPECT_EQ(boxes.asked.size(), 2);
}

TEST_F(TyakuFormTest, TheWholeBodyComesFromTheOriginalAndGoesWithItsRecord)
{
    // A record shortened and lossy, its original whole; a record without
    // one (mail stored before originals were kept).
    QString text;
    for (int i = 1; i <= 1200; ++i)
        text += QStringLiteral("%1行目 \U0001F600 ～〜").arg(i) + QString(30, u'い') + QStringLiteral("\r\n");
    const QByteArray raw = "From: a@example.jp\r\nSubject: mag\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
                           text.toUtf8();
    add(QStringLiteral("mag"), QStringLiteral("a@example.jp"), QStringLiteral("日付"), text);
    add(QStringLiteral("old"), QStringLiteral("b@example.jp"), QStringLiteral("日付"), QStringLiteral("古い本文"));
    add(QStringLiteral("fits"), QStringLiteral("c@example.jp"), QStringLiteral("日付"), QStringLiteral("短い本文\r\n"));
    const mail::Originals kept(dir.file(QStringLiteral("originals")));
    ASSERT_TRUE(QDir().mkpath(kept.folder()));
    std::vector<QByteArray> records;
    ASSERT_TRUE(file.scan([&](int, QByteArrayView r) {
                        records.push_back(r.toByteArray());
                        return true;
                    })
                    .ok());
    ASSERT_EQ(records.size(), 3u);
    writeAll(kept.folder() + u'/' + mail::Originals::nameFor(records[0]), raw);
    writeAll(kept.folder() + u'/' + mail::Originals::nameFor(records[2]),
             "Subject: fits\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" +
                 QStringLiteral("短い本文\r\n").toUtf8());

    auto form = open();
    click(*form, 0);
    QString shown = form->bodyBox()->toPlainText();
    shown.remove(u'\r');
    QString expected = text;
    expected.remove(u'\r');
    EXPECT_EQ(shown.trimmed().toStdString(), expected.trimmed().toStdString());
    EXPECT_EQ(shown.count(QStringLiteral("\U0001F600")), 1200);
    EXPECT_EQ(form->statusBar()->currentMessage(), QStringLiteral("全文を原本から表示"));
    // Search and reply take the whole text.
    form->searchBox()->setText(QStringLiteral("1200行目"));
    form->search();
    EXPECT_GT(form->lastSearchPosition(), 0);
    form->reply();
    ASSERT_EQ(replies.size(), 1);
    EXPECT_TRUE(replies[0][2].contains(QStringLiteral("1200行目 \U0001F600")));

    // No original, and an original that says what the record says: the
    // record as before, no line.
    click(*form, 1);
    EXPECT_EQ(form->bodyBox()->toPlainText(), QStringLiteral("古い本文"));
    EXPECT_TRUE(form->statusBar()->currentMessage().isEmpty());
    click(*form, 2);
    EXPECT_TRUE(form->statusBar()->currentMessage().isEmpty());

    // Deleting the record removes its original once the file is rewritten.
    click(*form, 0);
    boxes.answers.push_back(MessageAnswer::Yes);
    press(*form, "Command3");
    EXPECT_EQ(file.count(), 2);
    EXPECT_TRUE(kept.find(records[0]).isEmpty());
    EXPECT_FALSE(kept.find(records[2]).isEmpty());
    boxes.answers.push_back(MessageAnswer::Yes);
    press(*form, "Command6");
    EXPECT_EQ(file.count(), 0);
    EXPECT_EQ(QDir(kept.folder()).entryList(QDir::Files), QStringList());
}

// The search over all mail: four mails, a word of two characters, one of
// one, a half-width form of a full-width word, an address, two words.
class SearchAllTest : public TyakuFormTest {
protected:
    void addFour()
    {
        add(QStringLiteral("会議の予定"), QStringLiteral("tanaka@example.jp"), QStringLiteral("2026/01/05"),
            QStringLiteral("明日の会議は十時から"));
        add(QStringLiteral("請求書"), QStringLiteral("suzuki@example.com"), QStringLiteral("2026/01/06"),
            QStringLiteral("データを送ります"));
        add(QStringLiteral("旅行"), QStringLiteral("sato@example.org"), QStringLiteral("2026/01/07"),
            QStringLiteral("会議室を予約しました"));
        add(QStringLiteral("Hello"), QStringLiteral("tanaka@example.jp"), QStringLiteral("2026/01/08"),
            QStringLiteral("猫の写真"));
    }
};

TEST_F(SearchAllTest, TheListShowsTheMatchesAndAChosenRowShowsItsMail)
{
    addFour();
    auto form = openSearching(dir.file(QStringLiteral("search/received.sqlite")));
    QLineEdit *box = form->searchAllBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), QStringLiteral("txtSearchAll"));
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("LabelSearchAll"))->buddy(), box);

    const struct {
        const char16_t *words;
        QStringList subjects; // in the list's order, oldest first
        const char16_t *lastBody;
    } cases[] = {
        {u"会議", {QStringLiteral("会議の予定"), QStringLiteral("旅行")}, u"会議室を予約しました"},
        {u"猫", {QStringLiteral("Hello")}, u"猫の写真"},
        {u"ﾃﾞｰﾀ", {QStringLiteral("請求書")}, u"データを送ります"},
        {u"tanaka@example.jp", {QStringLiteral("会議の予定"), QStringLiteral("Hello")}, u"猫の写真"},
        {u"TANAKA 会議", {QStringLiteral("会議の予定")}, u"明日の会議は十時から"},
        {u"見つからない語", {}, nullptr},
    };
    for (const auto &c : cases) {
        const QString words = QString::fromUtf16(c.words);
        SCOPED_TRACE(words.toStdString());
        searchAll(*form, words);
        EXPECT_EQ(subjects(*form), c.subjects);
        EXPECT_EQ(form->countBox()->text(), QString::number(c.subjects.size()));
        if (c.subjects.isEmpty()) {
            EXPECT_TRUE(form->bodyBox()->toPlainText().isEmpty());
            continue;
        }
        // The first row chosen shows its own mail, and so does the last.
        click(*form, 0);
        EXPECT_EQ(form->subjectBox()->text(), c.subjects.first());
        const int last = int(c.subjects.size()) - 1;
        click(*form, last);
        EXPECT_EQ(form->subjectBox()->text(), c.subjects.last());
        EXPECT_EQ(form->bodyBox()->toPlainText(), QString::fromUtf16(c.lastBody));
    }

    // Cleared: every row again.
    searchAll(*form, QString());
    EXPECT_EQ(subjects(*form), (QStringList{QStringLiteral("会議の予定"), QStringLiteral("請求書"),
                                            QStringLiteral("旅行"), QStringLiteral("Hello")}));
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("4"));
}

TEST_F(SearchAllTest, DeletingAFilteredRowDeletesItsRecordAndSearchesAgain)
{
    addFour();
    auto form = openSearching(dir.file(QStringLiteral("search/received.sqlite")));
    searchAll(*form, QStringLiteral("会議"));
    ASSERT_EQ(subjects(*form), (QStringList{QStringLiteral("会議の予定"), QStringLiteral("旅行")}));

    // Row 1 of the filtered list is record 3.
    click(*form, 1);
    boxes.answers.push_back(MessageAnswer::Yes);
    press(*form, "Command3");
    ASSERT_EQ(file.count(), 3);
    QStringList left;
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(file.read(n), store::ReadResult::Ok);
        left << file.buffer().subject().trimmed();
    }
    EXPECT_EQ(left, (QStringList{QStringLiteral("会議の予定"), QStringLiteral("請求書"), QStringLiteral("Hello")}));
    // The filter is applied again.
    EXPECT_EQ(subjects(*form), (QStringList{QStringLiteral("会議の予定")}));

    // The index followed the delete: the last mail is record 3 now.
    searchAll(*form, QStringLiteral("猫"));
    ASSERT_EQ(subjects(*form), (QStringList{QStringLiteral("Hello")}));
    click(*form, 0);
    EXPECT_EQ(form->bodyBox()->toPlainText(), QStringLiteral("猫の写真"));

    searchAll(*form, QString());
    EXPECT_EQ(subjects(*form), left);
}

TEST_F(SearchAllTest, AnIndexThatCanNotBeMadeLeavesTheWholeListAndSaysSo)
{
    addFour();
    // A file where the index's folder should be.
    QFile blocker(dir.file(QStringLiteral("search")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto form = openSearching(dir.file(QStringLiteral("search/received.sqlite")));
    searchAll(*form, QStringLiteral("会議"));
    EXPECT_EQ(subjects(*form).size(), 4);
    const auto *status = form->findChild<QLabel *>(QStringLiteral("SearchStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->toolTip().startsWith(QStringLiteral("全メールの検索は使えません")));
    EXPECT_TRUE(status->isVisible());
    click(*form, 2);
    EXPECT_EQ(form->subjectBox()->text(), QStringLiteral("旅行"));
}

TEST_F(TyakuFormTest, ImportTakesMailInWithProgressAndTellsWhatHappened)
{
    auto trigger = [](TyakuForm &form, const char *name) {
        QAction *action = form.findChild<QAction *>(QLatin1String(name));
        ASSERT_NE(action, nullptr) << name;
        action->trigger();
    };
    TempDir source;
    const QByteArray good = "Subject: =?UTF-8?B?5Y+W44KK6L6844G/?=\r\nFrom: a@example.jp\r\n"
                            "Date: Tue, 02 Jan 2024 03:04:05 +0900\r\nMessage-ID: <in@x>\r\n\r\n本文\r\n";
    writeAll(source.file(QStringLiteral("good.eml")), good);
    writeAll(source.file(QStringLiteral("broken.eml")), "\x01\x02 no header\r\n");
    addNumbered(1);
    auto form = open();
    QMenu *fileMenu = form->findChild<QMenu *>(QStringLiteral("mFile"));
    ASSERT_NE(fileMenu, nullptr);
    QStringList captions;
    for (QAction *a : fileMenu->actions())
        captions << a->text();
    EXPECT_TRUE(captions.contains(QStringLiteral("メールの取り込み...")));

    // A folder: the question, the folder dialog, then the result.
    boxes.answers = {MessageAnswer::Yes};
    files.answers = {source.path()};
    trigger(*form, "mimport");
    ASSERT_EQ(files.asked.size(), 1);
    EXPECT_EQ(files.asked[0].kind, FileDialogKind::Folder);
    ASSERT_EQ(boxes.asked.size(), 2);
    EXPECT_EQ(boxes.asked[0].buttons, MessageButtons::YesNoCancel);
    const QString told = boxes.asked[1].text;
    EXPECT_TRUE(told.contains(QStringLiteral("追加したメール: 1 通"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("壊れていて取り込めなかったメール: 1 通")));
    EXPECT_TRUE(told.contains(QStringLiteral("broken.eml"))) << told.toStdString();
    EXPECT_EQ(boxes.asked[1].icon, MessageIcon::Warning);
    // The list shows it at once; the work lock is let go.
    EXPECT_EQ(subjects(*form), (QStringList{QStringLiteral("件名1"), QStringLiteral("取り込み")}));
    EXPECT_FALSE(work.busy());

    // A file this time, the same message: nothing added.
    boxes.asked.clear();
    boxes.answers = {MessageAnswer::No};
    files.answers = {source.file(QStringLiteral("good.eml"))};
    trigger(*form, "mimport");
    EXPECT_EQ(files.asked[1].kind, FileDialogKind::Open);
    ASSERT_EQ(boxes.asked.size(), 2);
    EXPECT_TRUE(boxes.asked[1].text.contains(QStringLiteral("すでにあったメール: 1 通")));
    EXPECT_EQ(boxes.asked[1].icon, MessageIcon::Information);
    EXPECT_EQ(inbox.count(), 2);

    // Cancelled in the progress box: what was stored stays, the rest does not come.
    for (int i = 0; i < 200; ++i)
        writeAll(source.file(QStringLiteral("m%1.eml").arg(i)),
                 "Subject: n\r\nMessage-ID: <" + QByteArray::number(i) + "@x>\r\n\r\nbody\r\n");
    boxes.asked.clear();
    boxes.answers = {MessageAnswer::Yes};
    files.answers = {source.path()};
    QTimer::singleShot(0, form.get(), [&] {
        auto *progress = form->findChild<QProgressDialog *>(QStringLiteral("ImportProgress"));
        ASSERT_NE(progress, nullptr);
        EXPECT_TRUE(progress->labelText().contains(QStringLiteral(" / 202 通"))) << progress->labelText().toStdString();
        progress->cancel();
    });
    trigger(*form, "mimport");
    ASSERT_EQ(boxes.asked.size(), 2);
    EXPECT_TRUE(boxes.asked[1].text.startsWith(QStringLiteral("メールの取り込みを途中でやめました。")))
        << boxes.asked[1].text.toStdString();
    EXPECT_GT(inbox.count(), 2);
    EXPECT_LT(inbox.count(), 202);
    EXPECT_FALSE(work.busy());
}
