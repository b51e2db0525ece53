// The address book: register, select, delete, name cards, pasting, the
// fields cut to the file's widths, hover help (offscreen).
#include "addressbook/friendform.h"
#include "core/cp932.h"
#include "core/options.h"
#include "core/worklock.h"
#include "store/recordfile.h"
#include "support/fakes.h"
#include "ui/fonts.h"

#include <QAbstractItemModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::testing;

namespace {

// One record of the address file as the Windows edition writes it.
QByteArray recordBytes(const QString &name, const QString &address, char live = 1)
{
    // A record is 184 bytes: a 90-byte name, CR LF, a live byte, a zero byte and a 90-byte
    // address, each field padded to width by fitField.
    return cp932::fitField(name, 90) + "\r\n" + QByteArray(1, live) + QByteArray(1, '\0') +
           cp932::fitField(address, 90);
}

class FriendFormTest : public ::testing::Test {
protected:
    // The temporary directory is built first, so the data and temporary file paths lie inside it.
    FriendFormTest()
        : file(dir.file(QStringLiteral("zpxdata20.data")), dir.file(QStringLiteral("ZPXDATA20.TMP")))
    {
    }

    void add(const QString &name, const QString &address)
    {
        file.buffer().setName(name);
        file.buffer().setAddress(address);
        // ASSERT_TRUE in a void helper only stops the helper, not the calling test.
        ASSERT_TRUE(file.append().ok());
    }
    void addThree()
    {
        add(QStringLiteral("山田 太郎"), QStringLiteral("taro@example.jp"));
        add(QStringLiteral("鈴木 花子"), QStringLiteral("hanako@example.jp"));
        add(QStringLiteral("佐藤"), QStringLiteral("sato@example.jp"));
    }

    std::unique_ptr<FriendForm> open()
    {
        auto form = std::make_unique<FriendForm>(file, options, work, boxes);
        form->show();
        return form;
    }

    // Column `column` (0 Address, 1 Name) of every row.
    static QStringList column(FriendForm &form, int column)
    {
        QStringList out;
        QAbstractItemModel *m = form.addressList()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, column).data().toString();
        return out;
    }
    // A mouse press on row `row` of the list.
    static void pressRow(FriendForm &form, int row)
    {
        QTreeView *list = form.addressList();
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        // Press and release at the row's centre, as a real click would, so the form's own press
        // handling runs.
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
    static void press(FriendForm &form, const char *name)
    {
        // The buttons keep their object names, such as Command3 for register, and are looked up by
        // them.
        form.findChild<QPushButton *>(QLatin1String(name))->click();
    }

    TempDir dir;
    store::AddressFile file;
    Options options;
    WorkLock work;
    ScriptedBoxes boxes;
};

} // namespace

TEST_F(FriendFormTest, LoadListsEveryRecordWithItsFilling)
{
    addThree();
    auto form = open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("アドレス帳"));
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("3"));
    EXPECT_TRUE(form->statusLine()->text().isEmpty());
    const QStringList addresses = column(*form, 0);
    ASSERT_EQ(addresses.size(), 3);
    // The fields as stored, fill spaces included.
    EXPECT_EQ(addresses[0], QStringLiteral("taro@example.jp").leftJustified(90, u' '));
    EXPECT_EQ(column(*form, 1)[1], QStringLiteral("鈴木 花子").leftJustified(86, u' '));
    QAbstractItemModel *m = form->addressList()->model();
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Address"));
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
    const int width = form->addressList()->width();
    EXPECT_EQ(form->addressList()->columnWidth(0), width / 2);
    // The Address column gets half the list width and the Name column the width divided by 2.38,
    // rounded.
    EXPECT_EQ(form->addressList()->columnWidth(1), qRound(width / 2.38));
    EXPECT_TRUE(boxes.asked.isEmpty());
}

TEST_F(FriendFormTest, RegisterStoresTheBoxesAsTypedAfterTheLastRecord)
{
    auto form = open();
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("0"));
    // The name through the input method, the address from the keys.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("山田 太郎"));
    QCoreApplication::sendEvent(form->nameBox(), &commit);
    QTest::keyClicks(form->addressBox(), QStringLiteral(" taro@example.jp"));
    press(*form, "Command3");
    EXPECT_EQ(form->statusLine()->text(), QStringLiteral("　登録が完了しました。"));
    // Both boxes empty: a record of empty fields.
    form->nameBox()->clear();
    form->addressBox()->clear();
    press(*form, "Command3");

    EXPECT_EQ(readAll(file.path()),
              recordBytes(QStringLiteral("山田 太郎"), QStringLiteral(" taro@example.jp")) + recordBytes({}, {}));
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("2"));
    EXPECT_EQ(column(*form, 0)[0].trimmed(), QStringLiteral("taro@example.jp"));
    EXPECT_EQ(column(*form, 1)[1].trimmed(), QString());
}

TEST_F(FriendFormTest, FieldsAreCutToTheFileOnACharacterBoundary)
{
    // 63 letters, 11 for "@example.jp" and one more make 75 characters, more than can be typed
    // into the address box but within the 90-byte field.
    const QString address75 = QString(63, u'a') + QStringLiteral("@example.jp") + QStringLiteral("x");
    ASSERT_EQ(address75.size(), 75);
    struct Case {
        const char *label;
        QString name;      // pasted into the name box
        QString address;   // from the received-mail window
        QByteArray stored; // the name field and the address field
    };
    // Case two: "a" and 45 double-byte characters make 91 bytes. The 45th character would straddle
    // byte 90, so it is dropped and one space fills the field. Case three: 44 double-byte
    // characters are 88 bytes, leaving room for "<a".
    const std::vector<Case> cases = {
        {"a 75-character address stays whole", QStringLiteral("長い人"), address75,
         cp932::fitField(u"長い人", 90) + address75.toLatin1() + QByteArray(15, ' ')},
        {"a name cut inside a double-byte character", QStringLiteral("a") + QString(45, u'漢'),
         QStringLiteral("k@example.jp"),
         "a" + cp932::encode(QString(44, u'漢')) + " " + cp932::fitField(u"k@example.jp", 90)},
        {"an address longer than the field", QStringLiteral("名"), QString(44, u'ア') + QStringLiteral("<a@b.jp>"),
         cp932::fitField(u"名", 90) + cp932::encode(QString(44, u'ア')) + "<a"},
    };
    auto form = open();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QGuiApplication::clipboard()->setText(c.name);
        press(*form, "Command5");
        form->showSenderAddress(c.address);
        EXPECT_EQ(form->addressBox()->text(), c.address);
        press(*form, "Command3");
        // Each pass appends a record, so the pass's own record is number n, counted from 1.
        ASSERT_EQ(file.read(++n), store::ReadResult::Ok);
        const QByteArray &r = file.buffer().bytes();
        // Bytes 90 to 93 (CR LF and the two flag bytes) are skipped, leaving the two fields side
        // by side.
        EXPECT_EQ(r.left(90) + r.mid(94), c.stored);
    }
}

TEST_F(FriendFormTest, TypingStopsAtTheBoxLimitButTheProgramsTextDoesNot)
{
    auto form = open();
    struct Case {
        QLineEdit *box;
        int limit;
    };
    // 10 more characters than the limit are typed, and only the limit remains. A 75-character text
    // set by the program refuses any added key but can still be shortened with Backspace.
    for (const Case &c : {Case{form->addressBox(), 60}, Case{form->nameBox(), 30}}) {
        SCOPED_TRACE(c.box->objectName().toStdString());
        QTest::keyClicks(c.box, QString(c.limit + 10, u'x'));
        EXPECT_EQ(c.box->text().size(), c.limit);
        c.box->setText(QString(75, u'y'));
        QTest::keyClicks(c.box, QStringLiteral("z"));
        EXPECT_EQ(c.box->text(), QString(75, u'y'));
        QTest::keyClick(c.box, Qt::Key_Backspace);
        EXPECT_EQ(c.box->text().size(), 74);
        c.box->clear();
    }
}

TEST_F(FriendFormTest, APressOnARowShowsItsTrimmedFields)
{
    // Fill spaces at both ends of the stored fields are trimmed when a row is chosen.
    add(QStringLiteral("  山田  "), QStringLiteral("  taro@example.jp"));
    add(QStringLiteral("鈴木"), QStringLiteral("hanako@example.jp"));
    auto form = open();
    pressRow(*form, 0);
    EXPECT_EQ(form->nameBox()->text(), QStringLiteral("山田"));
    EXPECT_EQ(form->addressBox()->text(), QStringLiteral("taro@example.jp"));
    EXPECT_EQ(form->statusLine()->text(), QStringLiteral("　選択しました。"));
    pressRow(*form, 1);
    EXPECT_EQ(form->nameBox()->text(), QStringLiteral("鈴木"));
    EXPECT_TRUE(boxes.asked.isEmpty());
}

TEST_F(FriendFormTest, DeleteAsksAndCompactsWithYesAndNo)
{
    addThree();
    const QByteArray before = readAll(file.path());
    auto form = open();

    // No: the file rewritten as it was, the list again, the boxes empty.
    pressRow(*form, 1);
    form->nameCardBox()->setText(QStringLiteral("名刺"));
    boxes.answers = {MessageAnswer::No};
    press(*form, "Command4");
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_EQ(boxes.asked[0],
              (MessageRequest{QStringLiteral("選択された（行、青色）データを削除します。よろしいですか"),
                              QStringLiteral("確認"), MessageIcon::Question, MessageButtons::YesNo}));
    EXPECT_EQ(readAll(file.path()), before);
    EXPECT_EQ(form->statusLine()->text(), QStringLiteral(" "));
    for (QLineEdit *box : {form->nameBox(), form->addressBox(), form->nameCardBox()})
        EXPECT_TRUE(box->text().isEmpty());

    // Yes: records 1 and 3 are left, as records 1 and 2.
    pressRow(*form, 1);
    boxes.answers = {MessageAnswer::Yes};
    press(*form, "Command4");
    // Records are 184 bytes, so deleting the second record removes bytes 184 to 367 and joins the
    // rest.
    EXPECT_EQ(readAll(file.path()), before.left(184) + before.mid(2 * 184));
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("2"));
    EXPECT_EQ(column(*form, 0)[1].trimmed(), QStringLiteral("sato@example.jp"));
    EXPECT_EQ(form->statusLine()->text(), QStringLiteral("削除が完了しました"));
    EXPECT_TRUE(form->addressBox()->text().isEmpty());
}

TEST_F(FriendFormTest, DeleteWithoutAChoiceChangesNothing)
{
    addThree();
    const QByteArray before = readAll(file.path());
    auto form = open();
    // An empty address box; then an address typed without a row chosen.
    form->nameCardBox()->setText(QStringLiteral("名刺"));
    press(*form, "Command4");
    form->addressBox()->setText(QStringLiteral("taro@example.jp"));
    press(*form, "Command4");
    ASSERT_EQ(boxes.asked.size(), 2);
    for (const MessageRequest &r : boxes.asked)
        EXPECT_EQ(r, (MessageRequest{QStringLiteral("データが選択されていません"), programTitle(), MessageIcon::None,
                                     MessageButtons::Ok}));
    EXPECT_EQ(readAll(file.path()), before);
    EXPECT_EQ(form->nameCardBox()->text(), QStringLiteral("名刺"));
    EXPECT_EQ(form->addressBox()->text(), QStringLiteral("taro@example.jp"));
}

TEST_F(FriendFormTest, AFailedCompactionTakesTheMarkBack)
{
    addThree();
    const QByteArray before = readAll(file.path());
    auto form = open();
    pressRow(*form, 0);
    // The hook makes the compaction fail at its Replace step. The file must then keep its three
    // records, and the list still shows three.
    store::RecordFileBase::compactFaultHook = [](store::RecordFileBase::CompactStep step) {
        return step != store::RecordFileBase::CompactStep::Replace;
    };
    press(*form, "Command4");
    // The hook is static, so it is cleared right away to keep it out of later tests.
    store::RecordFileBase::compactFaultHook = nullptr;
    EXPECT_EQ(boxes.asked.last().icon, MessageIcon::Warning);
    EXPECT_TRUE(boxes.asked.last().text.contains(u"削除されていません"));
    EXPECT_EQ(readAll(file.path()), before);
    EXPECT_EQ(form->countBox()->text(), QStringLiteral("3"));
}

TEST_F(FriendFormTest, NothingIsWrittenWhileMailWorkRuns)
{
    addThree();
    const QByteArray before = readAll(file.path());
    auto form = open();
    // While the hold lives the work lock is taken, so both register and delete must refuse and
    // leave the file untouched.
    const WorkLock::Hold hold(work);
    pressRow(*form, 0);
    press(*form, "Command3");
    press(*form, "Command4");
    EXPECT_EQ(readAll(file.path()), before);
    ASSERT_EQ(boxes.asked.size(), 2);
    // The first question is not checked here; the second, from the delete, is an Information box.
    EXPECT_EQ(boxes.asked[1].icon, MessageIcon::Information);
}

TEST_F(FriendFormTest, NameCardInsertionWrapsTheAddressEachTime)
{
    auto form = open();
    form->nameCardBox()->setText(QStringLiteral("山田"));
    form->addressBox()->setText(QStringLiteral("  taro@example.jp  "));
    press(*form, "Command38");
    // The address is trimmed and wrapped in angle brackets after the card. A second press wraps
    // the already wrapped text again.
    EXPECT_EQ(form->addressBox()->text(), QStringLiteral("山田<taro@example.jp>"));
    press(*form, "Command38");
    EXPECT_EQ(form->addressBox()->text(), QStringLiteral("山田<山田<taro@example.jp>>"));
    EXPECT_TRUE(boxes.asked.isEmpty());
    EXPECT_EQ(file.count(), 0); // nothing stored until "登録"

    struct Case {
        QString address, card, says;
    };
    // A missing address or a missing card each gives its own message, and the address box is left
    // as it was.
    for (const Case &c : {Case{QString(), QStringLiteral("山田"), QStringLiteral("メールアドレスが入力されていません")},
                          Case{QStringLiteral("a@b.jp"), QString(), QStringLiteral("名詞が入力されていません")}}) {
        form->addressBox()->setText(c.address);
        form->nameCardBox()->setText(c.card);
        press(*form, "Command38");
        EXPECT_EQ(boxes.asked.last(), (MessageRequest{c.says, programTitle(), MessageIcon::None, MessageButtons::Ok}));
        EXPECT_EQ(form->addressBox()->text(), c.address);
    }
}

TEST_F(FriendFormTest, PasteKeysReplaceTheirBoxWithTheClipboard)
{
    auto form = open();
    form->addressBox()->setText(QStringLiteral("old@example.jp"));
    form->nameBox()->setText(QStringLiteral("古い名前"));
    QGuiApplication::clipboard()->setText(QStringLiteral("new@example.jp"));
    // Command1 fills the address box and Command5 the name box; the box's old text is replaced,
    // not added to.
    press(*form, "Command1");
    QGuiApplication::clipboard()->setText(QStringLiteral("新しい名前"));
    press(*form, "Command5");
    EXPECT_EQ(form->addressBox()->text(), QStringLiteral("new@example.jp"));
    EXPECT_EQ(form->nameBox()->text(), QStringLiteral("新しい名前"));
}

TEST_F(FriendFormTest, HoverHelpExplainsTheKeysAndTheBackgroundHidesIt)
{
    auto move = [](QWidget *w) {
        // A mouse move at (2, 2) inside the widget is enough to trigger the hover help for it.
        QMouseEvent e(QEvent::MouseMove, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    };
    for (const bool on : {true, false}) {
        options.explanation = on;
        auto form = open();
        QPlainTextEdit *help = form->helpBox();
        // With explanations off, the help box is placed at a negative y, outside the window.
        EXPECT_EQ(help->y(), ui::px(on ? 3240 : -4000));
        EXPECT_FALSE(help->isVisible()); // no empty box over the list
        EXPECT_EQ(help->geometry().size(), QSize(ui::px(5415), ui::px(2055)));
        struct Case {
            const char *key;
            const char16_t *text;
        };
        for (const Case &c : {Case{"Command1", u"コピーして来たメールアドレスを貼り付けます。"},
                              Case{"Command4", u"不要になったメールアドレスを削除します。"},
                              Case{"Command3", u"登録を行います。これにより新規作成でのメールアドレスの一発入力が"
                                               u"可能になります。"}}) {
            move(form->findChild<QPushButton *>(QLatin1String(c.key)));
            EXPECT_TRUE(help->isVisible());
            EXPECT_EQ(help->toPlainText(), QString::fromUtf16(c.text));
        }
        // The list is not neutral here; the window's background is.
        move(form->addressList()->viewport());
        EXPECT_TRUE(help->isVisible());
        // This point lies on no control, so childAt() returns the form's own background widget.
        QWidget *background = form->childAt(ui::px(2000), ui::px(1650));
        ASSERT_NE(background, nullptr);
        move(background);
        EXPECT_FALSE(help->isVisible());

        move(form->findChild<QPushButton *>(QStringLiteral("Command38")));
        const QString card = help->toPlainText();
        EXPECT_TRUE(
            card.startsWith(u"名詞の挿入を行います。例えばあなたのメールアドレスが nihon.taro@example.jp の場合"));
        EXPECT_TRUE(card.contains(u"日本太郎<nihon.taro@example.jp>と登録され"));
        EXPECT_TRUE(card.endsWith(u"表示されます。\n\n必要なければ挿入する必要はありません。"));
    }
}
