// The attachment list shared by the windows that send mail (offscreen).
#include "support/fakes.h"
#include "ui/attachmentlist.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace norvik;
using namespace norvik::testing;
using ui::AttachmentList;

namespace {

// The controls of one window and the list that drives them; a new one is
// a window loaded again.
struct AttachmentWindow {
    AttachmentWindow(FileDialogs &files, MessageBoxes &boxes, int &listClicks)
    {
        first = new QPushButton(QStringLiteral("添付File"), &window);
        add = new QPushButton(QStringLiteral("追加"), &window);
        cancel = new QPushButton(QStringLiteral("取り消し"), &window);
        toggle = new QPushButton(QStringLiteral("リスト"), &window);
        text = new QLineEdit(&window);
        list = new QListWidget(&window);
        attachments = new AttachmentList({first, add, cancel, text, list}, files, boxes, &window);
        attachments->setListToggle(toggle, listClicks);
        window.show();
    }

    QWidget window;
    QPushButton *first, *add, *cancel, *toggle;
    QLineEdit *text;
    QListWidget *list;
    AttachmentList *attachments;
};

class AttachmentListTest : public ::testing::Test {
protected:
    std::unique_ptr<AttachmentWindow> load() { return std::make_unique<AttachmentWindow>(files, boxes, listClicks); }

    ScriptedFiles files;
    ScriptedBoxes boxes;
    int listClicks = 0;
};

const QString kA = QStringLiteral("/home/taro/書類/見積書.pdf");
const QString kB = QStringLiteral("/home/taro/写真/旅行 2024.jpg");
const QString kC = QStringLiteral("/tmp/c");

} // namespace

TEST_F(AttachmentListTest, FirstPickThenAddsMakeTheTextAndTheTitlesInOrder)
{
    auto w = load();
    EXPECT_TRUE(w->list->isHidden());
    files.answers = {kA, kB, kC};
    w->first->click();
    EXPECT_FALSE(w->first->isEnabled());
    EXPECT_TRUE(w->add->isEnabled());
    EXPECT_TRUE(w->list->isHidden());
    w->add->click();
    w->add->click();
    EXPECT_EQ(w->attachments->text(), kA + u',' + kB + u',' + kC);
    EXPECT_EQ(w->attachments->titles(),
              (QStringList{QStringLiteral("見積書.pdf"), QStringLiteral("旅行 2024.jpg"), QStringLiteral("c")}));
    EXPECT_TRUE(w->list->isVisible());
    // An open dialog with neither title nor filter, each time.
    ASSERT_EQ(files.asked.size(), 3);
    for (const FileRequest &r : files.asked)
        EXPECT_EQ(r, (FileRequest{FileDialogKind::Open, QString(), QString(), QString()}));

    // A hand-edited text is what the send gets; a further add appends to it.
    w->text->setText(QStringLiteral("/x/y.txt"));
    files.answers = {kC};
    w->add->click();
    EXPECT_EQ(w->attachments->text(), QStringLiteral("/x/y.txt,") + kC);
    EXPECT_TRUE(boxes.asked.isEmpty());
}

TEST_F(AttachmentListTest, AddBeforeAnyPickOnlyShowsTheEmptyList)
{
    auto w = load();
    w->add->click();
    EXPECT_TRUE(files.asked.isEmpty());
    EXPECT_TRUE(w->list->isVisible());
    EXPECT_EQ(w->list->count(), 0);

    // After a cancelled first pick it stays so until "取り消し".
    w->first->click();
    EXPECT_EQ(files.asked.size(), 1);
    EXPECT_FALSE(w->first->isEnabled());
    w->add->click();
    EXPECT_EQ(files.asked.size(), 1);
    EXPECT_TRUE(w->attachments->text().isEmpty());
}

TEST_F(AttachmentListTest, CancelEmptiesEverythingAndTheNextPickStartsAfresh)
{
    auto w = load();
    files.answers = {kA, kB};
    w->first->click();
    w->add->click();
    w->cancel->click();
    EXPECT_TRUE(w->attachments->text().isEmpty());
    EXPECT_EQ(w->list->count(), 0);
    EXPECT_TRUE(w->list->isHidden());
    EXPECT_TRUE(w->first->isEnabled());
    EXPECT_FALSE(w->add->isEnabled());
    EXPECT_FALSE(w->cancel->isEnabled());

    files.answers = {kC};
    w->first->click();
    EXPECT_EQ(w->attachments->text(), kC);
    EXPECT_EQ(w->attachments->titles(), QStringList{QStringLiteral("c")});
    // Cancel stays off for as long as the window is loaded.
    EXPECT_FALSE(w->cancel->isEnabled());
    EXPECT_TRUE(load()->cancel->isEnabled());
}

TEST_F(AttachmentListTest, TheListKeyAlternatesAcrossWindowLoads)
{
    struct Expected {
        const char16_t *caption;
        QColor face;
        bool listShown;
    };
    const Expected hide{u"非表示", QColor(255, 255, 0), false};
    const Expected show{u"表示", QColor(192, 192, 192), true};
    // Two clicks in the first window, one in the second, two in the third.
    const std::vector<std::vector<Expected>> windows = {{hide, show}, {hide}, {show, hide}};
    for (const auto &clicks : windows) {
        auto w = load();
        files.answers = {kA};
        w->first->click();
        for (const Expected &e : clicks) {
            w->toggle->click();
            EXPECT_EQ(w->toggle->text(), QString::fromUtf16(e.caption));
            EXPECT_TRUE(w->toggle->styleSheet().contains(e.face.name())) << w->toggle->styleSheet().toStdString();
            EXPECT_EQ(w->list->isVisible(), e.listShown);
            // Hiding the list keeps the attachments.
            EXPECT_EQ(w->attachments->text(), kA);
        }
    }
}

TEST_F(AttachmentListTest, APathWithACommaIsRefusedWithAMessage)
{
    const QStringList paths = {QStringLiteral("/home/taro/請求書,3月分.pdf"),
                               QStringLiteral("/home/taro/a,b/報告.txt")};
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        auto w = load();
        boxes.asked.clear();

        // First pick: refused, and the first-file key stays for another try.
        files.answers = {path};
        w->first->click();
        EXPECT_TRUE(w->attachments->text().isEmpty());
        EXPECT_EQ(w->list->count(), 0);
        EXPECT_TRUE(w->first->isEnabled());
        ASSERT_EQ(boxes.asked.size(), 1);
        EXPECT_TRUE(boxes.asked[0].text.contains(QStringLiteral("カンマ")));
        EXPECT_TRUE(boxes.asked[0].text.endsWith(path));
        EXPECT_EQ(boxes.asked[0].icon, MessageIcon::Warning);

        // A further file: refused, the list as it was.
        files.answers = {kA, path};
        w->first->click();
        w->add->click();
        EXPECT_EQ(w->attachments->text(), kA);
        EXPECT_EQ(w->attachments->titles(), QStringList{QStringLiteral("見積書.pdf")});
        EXPECT_EQ(boxes.asked.size(), 2);
    }
}
