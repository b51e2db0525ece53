/*
 * Builds and runs the address book window over an AddressFile. The constructor lays out the entry
 * boxes, buttons, list and hover-help box at twip positions, wires each button to its slot, and
 * ends by loading the list from the file. Every command goes through the file: refreshList scans
 * it into model rows, showRecord reads one record into the boxes, registerEntry appends the buffer
 * filled from the boxes, and deleteSelected removes a record, each change followed by refreshList.
 * Registering and deleting are refused while mail work holds the work lock.
 */
#include "addressbook/friendform.h"

#include "addressbook/addresslistmodel.h"
#include "core/cp932.h"
#include "core/options.h"
#include "core/worklock.h"
#include "ui/formkit.h"
#include "ui/headerpainter.h"
#include "ui/hoverhelp.h"
#include "ui/typinglimit.h"
#include "ui/windowslot.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <algorithm>
#include <cstring>

namespace norvik {

using namespace ui;

namespace {

// The client area as designed, in twips.
constexpr int kClientWidth = 7305;
constexpr int kClientHeight = 6465;

const QColor kCaptionText(0, 0, 255);
const QColor kCaptionBack(255, 255, 128);
const QColor kGrey(192, 192, 192);

// An example address for the explanation of the name card.
constexpr QStringView kExampleAddress = u"nihon.taro@example.jp";

// Shows a stored field without the spaces that fill it up: they can not be
// seen, but a cell would cut them off with an ellipsis.
class FieldDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Only the shown text loses its trailing spaces; the model still returns the whole field, so
    // "taro      " displays as "taro" while leading spaces stay.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        qsizetype end = option->text.size();
        while (end > 0 && option->text.at(end - 1) == u' ')
            --end;
        option->text.truncate(end);
    }
};

// A caption in blue on its pale yellow box.
QLabel *caption(QWidget *parent, const QString &name, const QString &text, int x, int y, int w, int h)
{
    // The label sits inside the yellow box, inset 60 twips on each side, so its width is w - 120;
    // a 1455-wide caption gives its text 1335.
    auto *box = new QWidget(parent);
    place(box, name + QStringLiteral("Box"), x, y, w, h);
    setBackgroundColour(box, kCaptionBack);
    QLabel *l = label(box, name, text, 60, 0, w - 120, h, kCaptionText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

} // namespace

FriendForm::FriendForm(store::AddressFile &addresses, const Options &options, const WorkLock &work, MessageBoxes &boxes)
    : Form(QStringLiteral("FriendForm"), QStringLiteral("アドレス帳"), kFixedWindowFlags)
    , addresses_(addresses)
    , options_(options)
    , work_(work)
    , boxes_(boxes)
    , model_(new AddressListModel(this))
{
    setFixedTwips(kClientWidth, kClientHeight);
    // The bare window surface, behind every control: the hover help's
    // neutral area. (A move over a control that the control does not take
    // goes on to the window itself, not to this.)
    background_ = new QWidget(this);
    background_->setObjectName(QStringLiteral("background"));
    // Sized once to the client rect after setFixedTwips, so it covers the whole fixed window.
    background_->setGeometry(rect());

    // The three boxes of an entry, each with its caption and button.
    QLabel *addressCaption =
        caption(this, QStringLiteral("Label1_0"), QStringLiteral("メールアドレス"), 120, 120, 1455, 300);
    text4_ = textBox(this, QStringLiteral("Text4"), 1620, 120, 4455, 300);
    nameBy(addressCaption, text4_);
    command1_ = faceButton(this, QStringLiteral("Command1"), QStringLiteral("貼付"), 6120, 120, 975, 300, kGrey);
    QLabel *nameCaption =
        caption(this, QStringLiteral("Label1_1"), QStringLiteral("名前（名称）"), 120, 480, 1455, 300);
    text2_ = textBox(this, QStringLiteral("Text2"), 1620, 480, 4455, 300);
    nameBy(nameCaption, text2_);
    command5_ = faceButton(this, QStringLiteral("Command5"), QStringLiteral("貼付"), 6120, 480, 975, 300, kGrey);
    QLabel *cardCaption = caption(this, QStringLiteral("Label1_2"), QStringLiteral("名刺"), 120, 840, 1455, 300);
    text50_ = textBox(this, QStringLiteral("Text50"), 1620, 840, 4455, 300);
    nameBy(cardCaption, text50_);
    command38_ = faceButton(this, QStringLiteral("Command38"), QStringLiteral("名刺挿入"), 6120, 840, 975, 300,
                            QColor(255, 255, 255));
    // Only the address and name boxes get a limit; the name card box takes any length.
    new ui::TypingLimit(text4_, 60);
    new ui::TypingLimit(text2_, 30);

    // Register, delete and the count.
    command3_ = button(this, QStringLiteral("Command3"), QStringLiteral("登録"), 120, 1200, 975, 300);
    command4_ = button(this, QStringLiteral("Command4"), QStringLiteral("削除"), 120, 1500, 975, 300);
    QLabel *countCaption = caption(this, QStringLiteral("Label1_3"), QStringLiteral("登録件数"), 1200, 1200, 1335, 300);
    text3_ = textBox(this, QStringLiteral("Text3"), 2640, 1200, 615, 300);
    nameBy(countCaption, text3_);
    // The count box takes no typing and no input method, so it shows only the number refreshList
    // writes.
    text3_->setReadOnly(true);
    text3_->setAttribute(Qt::WA_InputMethodEnabled, false);
    QLabel *note = caption(this, QStringLiteral("Label1_4"),
                           QStringLiteral("名刺は新規作成で宛先を一発挿入した際の確認用として使用します。"), 3360, 1200,
                           3615, 540);
    note->setWordWrap(true);

    // The list and the status strip.
    mailListView_ = new QTreeView(this);
    place(mailListView_, QStringLiteral("MailListView"), 0, 1920, 7335, 4095);
    mailListView_->setModel(model_);
    mailListView_->setItemDelegate(new FieldDelegate(mailListView_));
    setUpReportList(mailListView_);
    mailListView_->setAccessibleName(QStringLiteral("アドレス一覧"));
    auto *picture1 = new QWidget(this);
    place(picture1, QStringLiteral("Picture1"), 0, 6000, 7335, 495);
    label7_ = label(picture1, QStringLiteral("Label7"), QString(), 360, 120, 6015, 255);

    // The hover-help box, over the list.
    text5_ = new QPlainTextEdit(this);
    place(text5_, QStringLiteral("Text5"), 1320, 3240, 5415, 2055);
    text5_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text5_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text5_->setReadOnly(true);
    text5_->setAccessibleName(QStringLiteral("説明"));
    text5_->setTabChangesFocus(true);
    // Must run after the buttons and background_ exist, since it registers each of them with the
    // help box.
    buildHoverHelp();
    // The two paste buttons share their caption; their names say where they
    // paste.
    command1_->setAccessibleName(QStringLiteral("メールアドレスに貼付"));
    command5_->setAccessibleName(QStringLiteral("名前に貼付"));

    // Tab goes down the entry's boxes, then to its commands and the list; the
    // paste and name-card buttons beside the boxes come last, so that a space
    // typed after a Tab never lands on one of them.
    setTabOrder(text4_, text2_);
    setTabOrder(text2_, text50_);
    setTabOrder(text50_, command3_);
    setTabOrder(command3_, command4_);
    setTabOrder(command4_, mailListView_);
    setTabOrder(mailListView_, command1_);
    setTabOrder(command1_, command5_);
    setTabOrder(command5_, command38_);
    closeOnEscape();
    connect(command1_, &QPushButton::clicked, this, &FriendForm::pasteAddress);
    connect(command5_, &QPushButton::clicked, this, &FriendForm::pasteName);
    connect(command38_, &QPushButton::clicked, this, &FriendForm::insertNameCard);
    connect(command3_, &QPushButton::clicked, this, &FriendForm::registerEntry);
    connect(command4_, &QPushButton::clicked, this, &FriendForm::deleteSelected);
    // pressed passes a 0-based model row; selectRow turns it into record number row + 1.
    connect(mailListView_, &QTreeView::pressed, this, [this](const QModelIndex &index) { selectRow(index.row()); });

    // Load: the help box where the option puts it, the columns, the list.
    text5_->move(px(1320), px(options_.explanation ? 3240 : -4000));
    const int listWidth = mailListView_->width();
    mailListView_->setColumnWidth(0, listWidth / 2);
    // Widths come from the list's pixel width: half for the address and width / 2.38 for the name;
    // a 490-pixel list gives 245 and 206, and since the last section does not stretch the rest
    // stays empty.
    mailListView_->setColumnWidth(1, qRound(listWidth / 2.38));
    mailListView_->header()->setStretchLastSection(false);
    mailListView_->header()->setSectionsClickable(true);
    // Installed here and removed again in closing.
    HeaderPainter::install(mailListView_->header());
    text3_->setText(QStringLiteral("0"));
    label7_->clear();
    refreshList();
}

FriendForm::~FriendForm() = default;

void FriendForm::buildHoverHelp()
{
    HoverHelp *help = HoverHelp::intoBox(text5_);
    help->add(command1_, QStringLiteral("コピーして来たメールアドレスを貼り付けます。"));
    help->add(command3_,
              QStringLiteral("登録を行います。これにより新規作成でのメールアドレスの一発入力が可能になります。"));
    help->add(command4_, QStringLiteral("不要になったメールアドレスを削除します。"));
    // The text holds %1 twice; arg fills both with the example address.
    help->add(command38_,
              QStringLiteral("名詞の挿入を行います。例えばあなたのメールアドレスが %1 の場合、名詞を日本太郎と設定"
                             "すると、自動的に日本太郎<%1>と登録され、受信した相手側には名詞挿入のメールアドレスが"
                             "表示されます。\r\n\r\n必要なければ挿入する必要はありません。")
                  .arg(kExampleAddress));
    // Moves over the bare window surface count as the neutral area of the help box.
    help->addNeutral(background_);
}

void FriendForm::showSenderAddress(const QString &address)
{
    text4_->setText(address);
    // The cursor goes to the start so that a long address shows from its beginning.
    text4_->setCursorPosition(0);
    bringUp(this);
}

void FriendForm::refreshList()
{
    // Emptied first, so a failed create ends with no rows and a count of 0.
    model_->clear();
    std::vector<AddressRow> rows;
    if (Status s = addresses_.create(); !s.ok()) {
        tell(boxes_, s.message(), MessageIcon::Warning);
    } else {
        // One pass over the file; the buffer ends on the last record, as if
        // every record had been read into it in turn.
        store::AddressRecord r;
        // Each record is copied into the local record so its address and name can be cut at their
        // first NUL.
        const Status scanned = addresses_.scan([&](int, QByteArrayView bytes) {
            std::memcpy(r.data(), bytes.data(), size_t(bytes.size()));
            rows.push_back({TextBeforeNul(r.address()), TextBeforeNul(r.name())});
            return true;
        });
        // A failed scan is reported, but the rows read before it are still shown and counted.
        if (!scanned.ok())
            tell(boxes_, scanned.message(), MessageIcon::Warning);
        // With 3 rows this reads record 3; an empty file reads nothing.
        if (!rows.empty())
            (void)addresses_.read(int(rows.size()));
    }
    const int count = int(rows.size());
    model_->setRows(std::move(rows));
    text3_->setText(QString::number(count));
}

// Returns true only when the record was read; at end of file the row no longer matches a record,
// so the list is reloaded from the file.
bool FriendForm::showRecord(int n)
{
    Status error;
    switch (addresses_.read(n, &error)) {
    case store::ReadResult::Ok:
        text2_->setText(trimSpaces(addresses_.buffer().name()));
        text4_->setText(trimSpaces(addresses_.buffer().address()));
        text2_->setCursorPosition(0);
        text4_->setCursorPosition(0);
        return true;
    case store::ReadResult::EndOfFile:
        tell(boxes_,
             QStringLiteral("この項目はアドレス帳のファイルにもうありません。一覧を読み込み直します。\n%1")
                 .arg(addresses_.path()),
             MessageIcon::Warning);
        refreshList();
        return false;
    case store::ReadResult::Failed:
        tell(boxes_, error.message(), MessageIcon::Warning);
        return false;
    }
    // Reached only if read returns a value outside the three cases.
    return false;
}

void FriendForm::selectRow(int row)
{
    // An invalid index has row -1, so a press that hits no row does nothing.
    if (row < 0)
        return;
    if (showRecord(row + 1))
        label7_->setText(QStringLiteral("　選択しました。"));
}

void FriendForm::registerEntry()
{
    // Checked before the buffer is touched, so nothing is written while mail work runs.
    if (refuseDuringMailWork())
        return;
    // The file's own buffer is overwritten from the boxes, replacing whatever record was last read
    // into it.
    store::AddressRecord &r = addresses_.buffer();
    r.setName(text2_->text());
    r.setAddress(text4_->text());
    // On failure the list is not reloaded and the boxes keep what was typed.
    if (Status s = addresses_.append(); !s.ok()) {
        tell(boxes_, s.message(), MessageIcon::Warning);
        return;
    }
    label7_->setText(QStringLiteral("　登録が完了しました。"));
    refreshList();
}

Status FriendForm::deleteRecord(int n, bool confirmed)
{
    // A declined confirmation still rewrites the file, and that status is returned unchanged.
    if (!confirmed)
        return addresses_.compact(); // the file rewritten as it is
    if (Status s = addresses_.removeRecords(n, n); !s.ok())
        return Status::failure(s.message() + QStringLiteral("\n\nアドレスは削除されていません。"));
    return {};
}

void FriendForm::deleteSelected()
{
    const QModelIndex current = mailListView_->selectionModel()->currentIndex();
    if (text4_->text().isEmpty() || !current.isValid()) {
        // Nothing chosen (or an address typed without a row): the file stays.
        tell(boxes_, nothingSelectedText(), MessageIcon::None);
        return;
    }
    if (refuseDuringMailWork())
        return;
    // The list row is 0-based and record numbers start at 1.
    const int n = current.row() + 1;
    // Reading the record again before asking puts what will be deleted into the boxes; if it is
    // gone, showRecord has already reloaded the list.
    if (!showRecord(n))
        return;
    label7_->setText(QStringLiteral(" "));
    const bool yes = confirmDeleteSelected(boxes_);
    // On failure the list is reloaded while the boxes keep the record shown.
    if (Status s = deleteRecord(n, yes); !s.ok()) {
        tell(boxes_, s.message(), MessageIcon::Warning);
        refreshList();
        return;
    }
    // Only an accepted deletion sets the done message; a declined one leaves the blank status set
    // above.
    if (yes)
        label7_->setText(QStringLiteral("削除が完了しました"));
    refreshList();
    // The boxes, the name card included, are cleared even when the deletion was declined.
    text2_->clear();
    text4_->clear();
    text50_->clear();
}

void FriendForm::insertNameCard()
{
    // The address is checked before the name card, so with both empty only the address message
    // appears.
    if (text4_->text().isEmpty()) {
        tell(boxes_, QStringLiteral("メールアドレスが入力されていません"), MessageIcon::None);
        return;
    }
    if (text50_->text().isEmpty()) {
        tell(boxes_, QStringLiteral("名詞が入力されていません"), MessageIcon::None);
        return;
    }
    text4_->setText(text50_->text() + u'<' + trimSpaces(text4_->text()) + u'>');
    text4_->setCursorPosition(0);
}

void FriendForm::pasteAddress()
{
    // The clipboard text replaces the box whole; an empty clipboard empties the box.
    text4_->setText(QGuiApplication::clipboard()->text());
}

void FriendForm::pasteName()
{
    text2_->setText(QGuiApplication::clipboard()->text());
}

bool FriendForm::refuseDuringMailWork()
{
    // Callers return at once when this is true.
    return refuseWhileBusy(work_, boxes_);
}

bool FriendForm::closing()
{
    // The header painter installed by the constructor is removed before the window is allowed to
    // close.
    HeaderPainter::remove(mailListView_->header());
    return true;
}

} // namespace norvik
