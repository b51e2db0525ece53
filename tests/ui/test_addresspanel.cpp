// The address panel of the compose window on its own: rows standing for
// records of the address file or the held mail, a file that got shorter
// since it was listed, and group sending deciding whom a send goes to.
#include "ui/addresspanel.h"

#include "store/heldmail.h"
#include "support/scripted.h"
#include "support/tempdir.h"

#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QWidget>

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::testing;

namespace {

// Writes three address records and two held mails into a scratch folder before the panel lists
// them, so each test starts in address mode with three rows. The first address keeps spaces on
// both sides, to show which of them the panel strips.
class AddressPanelTest : public ::testing::Test {
protected:
    AddressPanelTest()
    {
        for (const auto &[name, address] :
             {std::pair{u"山田", u"  yamada@example.jp  "}, std::pair{u"鈴木", u"suzuki@example.jp"},
              std::pair{u"佐藤", u"sato@example.jp"}}) {
            // The name and address are set in the file's buffer, and append() then adds that
            // buffer as the next record.
            addresses.buffer().setName(QString::fromUtf16(name));
            addresses.buffer().setAddress(QString::fromUtf16(address));
            EXPECT_TRUE(addresses.append().ok());
        }
        for (const char16_t *subject : {u"見積", u"請求"})
            EXPECT_TRUE(
                held.save({QStringLiteral("a@example.jp"), QString::fromUtf16(subject), QStringLiteral("本文")}).ok());
        panel.load();
    }
    QStringList rows() const
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text().trimmed();
        return out;
    }

    TempDir dir;
    store::AddressFile addresses{dir.file(QStringLiteral("zpxdata20.data")), dir.file(QStringLiteral("ZPXDATA20.TMP"))};
    store::MailFile heldFile{dir.file(QStringLiteral("zpxdata10.data")), dir.file(QStringLiteral("ZPXDATA10.TMP"))};
    store::HeldMail held{heldFile};
    ScriptedBoxes boxes;
    QWidget window;
    QListWidget *list = new QListWidget(&window);
    QLineEdit *count = new QLineEdit(&window);
    QRadioButton *groupOn = new QRadioButton(&window);
    QRadioButton *groupOff = new QRadioButton(&window);
    QLineEdit *to = new QLineEdit(&window);
    // Collects the record numbers the panel hands back for a pressed held-mail row; the second row
    // gives 2, so these numbers count from 1.
    std::vector<int> heldPressed;
    ui::AddressPanel panel{{list, count, groupOn, groupOff, to},          addresses, held, boxes,
                           {[this](int n) { heldPressed.push_back(n); }}, &window};
};

} // namespace

TEST_F(AddressPanelTest, EachRowStandsForItsRecordOfTheFileListed)
{
    EXPECT_EQ(panel.mode(), ui::AddressPanel::Mode::Addresses);
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("山田"), QStringLiteral("鈴木"), QStringLiteral("佐藤")}));
    EXPECT_EQ(count->text(), QStringLiteral("3"));
    panel.pressRow(0);
    EXPECT_EQ(to->text(), QStringLiteral("yamada@example.jp"));
    panel.pressRow(2);
    EXPECT_EQ(to->text(), QStringLiteral("sato@example.jp"));
    EXPECT_TRUE(boxes.asked.isEmpty());

    // No row: said so, To stays.
    for (const int row : {-1, 3}) {
        boxes.asked.clear();
        panel.pressRow(row);
        ASSERT_EQ(boxes.asked.size(), 1);
        EXPECT_EQ(boxes.asked[0].text, QStringLiteral("データが選択されていません"));
        EXPECT_EQ(to->text(), QStringLiteral("sato@example.jp"));
    }

    // The file lost its last record since it was listed: said so, listed anew.
    ASSERT_TRUE(addresses.removeRecords(3, 3).ok());
    boxes.asked.clear();
    panel.pressRow(2);
    ASSERT_EQ(boxes.asked.size(), 1);
    EXPECT_TRUE(boxes.asked[0].text.startsWith(u"この項目はアドレス帳のファイルにもうありません。"));
    EXPECT_EQ(count->text(), QStringLiteral("2"));
    EXPECT_EQ(to->text(), QStringLiteral("sato@example.jp"));

    // The held mails: a press hands the record to the window, To untouched.
    panel.listHeldMail();
    EXPECT_EQ(panel.mode(), ui::AddressPanel::Mode::HeldMail);
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("見積"), QStringLiteral("請求")}));
    EXPECT_EQ(count->text(), QStringLiteral("2"));
    // Clears any earlier press, so rowPressed() below shows that this press alone set it.
    panel.forgetPress();
    panel.pressRow(1);
    EXPECT_TRUE(panel.rowPressed());
    EXPECT_EQ(heldPressed, std::vector<int>{2});
    // record() maps a row to its record number; row 2 lies past the two held mails and gives 0.
    EXPECT_EQ(panel.record(1), 2);
    EXPECT_EQ(panel.record(2), 0);
    EXPECT_EQ(to->text(), QStringLiteral("sato@example.jp"));
}

TEST_F(AddressPanelTest, GroupSendingDecidesWhomASendGoesTo)
{
    struct Case {
        const char *label;
        MessageAnswer answer;
        bool group;
        QStringList recipients;
    };
    const QStringList typed = {QStringLiteral("typed@example.jp")};
    const std::vector<Case> cases = {
        // Every record, its address field without the trailing spaces.
        {"answered yes",
         MessageAnswer::Yes,
         true,
         {QStringLiteral("  yamada@example.jp"), QStringLiteral("suzuki@example.jp"),
          QStringLiteral("sato@example.jp")}},
        {"answered no", MessageAnswer::No, false, typed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts with group sending off and an address in To, so the click on groupOn
        // below is what asks the queued question.
        panel.groupSendingOff();
        to->setText(typed[0]);
        boxes.answers = {c.answer};
        // Whichever answer is given, the click empties To and leaves groupOff unchecked.
        groupOn->click();
        EXPECT_EQ(panel.groupSending(), c.group);
        EXPECT_EQ(to->isEnabled(), !c.group);
        EXPECT_TRUE(to->text().isEmpty());
        EXPECT_FALSE(groupOff->isChecked());
        // After a no, To is empty, so the typed address is put back before the recipients are
        // asked for.
        if (!c.group)
            to->setText(typed[0]);
        QStringList shown, recipients;
        ASSERT_TRUE(panel.recipients(shown, recipients).ok());
        EXPECT_EQ(recipients, c.recipients);
        // shown gets one entry per recipient under group sending and stays empty otherwise.
        EXPECT_EQ(shown.size(), c.group ? recipients.size() : 0);
    }

    // "取消" after "一括送信": To open and empty, the To text is the recipient.
    boxes.answers = {MessageAnswer::Yes};
    groupOn->click();
    // Clicking groupOff after a yes ends group sending and opens To again, still empty.
    groupOff->click();
    EXPECT_FALSE(panel.groupSending());
    EXPECT_TRUE(to->isEnabled());
    EXPECT_TRUE(to->text().isEmpty());
}
