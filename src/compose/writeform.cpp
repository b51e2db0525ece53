/*
 * Builds the compose window and runs its sending and closing. Its controls are placed in twips
 * from a fixed design and then handed, in groups, to helper objects that carry their behaviour:
 * the address panel, the held-mail panel, the attachment list, the editor commands and menus, the
 * hover help and the typed-mail tracker. The constructor's order matters, because each helper
 * takes pointers to controls that must already exist, and naming and tab order look controls up by
 * object name once everything is built. Sending passes the fields to the outbox with progress
 * callbacks that write to the status strip. Closing either breaks off a running send or asks the
 * typed-mail tracker, unless 送信中止 set the discard flag.
 */
#include "compose/writeform.h"

#include "core/cp932.h"
#include "core/options.h"
#include "core/worklock.h"
#include "mail/outbox.h"
#include "ui/addresspanel.h"
#include "ui/artwork.h"
#include "ui/attachmentlist.h"
#include "ui/editorcommands.h"
#include "ui/editormenus.h"
#include "ui/editorstate.h"
#include "ui/formkit.h"
#include "ui/heldmailpanel.h"
#include "ui/hoverhelp.h"
#include "ui/typedmail.h"
#include "ui/typinglimit.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolBar>

#include <algorithm>

namespace norvik {

using namespace ui;

namespace {

// The client area as designed, in twips; the outer widths of the window
// with and without the address panel, and what the frame takes of them.
constexpr int kClientWidth = 9510;
constexpr int kClientHeight = 7650;
constexpr int kWideWidth = 9700;
constexpr int kNarrowWidth = 7100;
// The frame takes 9700 − 9510 = 190 twips, so setOuterWidth(kWideWidth) gives the full 9510-twip
// client and setOuterWidth(kNarrowWidth) gives 6910 twips, which ends left of the address panel at
// x = 7080 and so cuts the panel off.
constexpr int kFrameWidth = kWideWidth - kClientWidth;
// The help box's x position, used both when it is built and when load moves it in or out of view.
constexpr int kHelpLeft = 960;
// The least time between two updates of the send progress, in ms.
constexpr qint64 kProgressEveryMs = 100;

const QColor kGrey(192, 192, 192);
const QColor kPanelGrey(224, 224, 224);

// Also the prefix of the group-sending progress text, which appends "（n/total）".
const QString kSending = QStringLiteral("メールを送信中です。しばらくお待ち下さい。");
const QString kDraftCaption = QStringLiteral("下書き");

// The phrases offered in Combo1. The one chosen replaces the whole body when the box loses focus
// (see greetingLeft).
const QStringList kGreetings = {
    QStringLiteral("御社益々ご清祥の事とお慶び申し上げます。"),
    QStringLiteral("平素のご愛顧誠にありがとうございます。"),
    QStringLiteral("平素は格別のご愛顧を賜り深謝申し上げます。"),
    QStringLiteral("いつもお世話になっております。"),
    QStringLiteral("メールありがとうございました。確かに受け取りました。"),
    QStringLiteral("はじめまして、突然のメールで恐縮です。"),
    QStringLiteral("こんにちわ。はじめてメールいたします。"),
    QStringLiteral("こんにちわ。お変わりなく、お元気ですか？"),
};

// A 22 × 22 icon over the left end of the button at (x, y); it keeps the
// mouse, for the hover help.
QLabel *iconBox(QWidget *parent, const QString &name, const QString &glyph, const QColor &colour, int x, int y)
{
    // The button's twips position is converted with px and then shifted 3 px right and 2 px down,
    // so the icon sits inside the button's left end.
    return ui::iconBox(parent, glyph, colour, {name, QRect(px(x) + 3, px(y) + 2, 22, 22), false, false});
}

// Base is the palette role for the background of text-entry widgets; it is used here to colour the
// read-only help box.
void setBase(QWidget *w, const QColor &colour)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::Base, colour);
    w->setPalette(pal);
}

} // namespace

WriteForm::WriteForm(mail::Outbox &outbox, store::AddressFile &addresses, store::MailFile &held, const Options &options,
                     Kit kit, Counters counters, Links links)
    : Form(QStringLiteral("WriteForm"), QStringLiteral("新規作成"), kFixedWindowFlags)
    , outbox_(outbox)
    , held_(held)
    , options_(options)
    , kit_(kit)
    , counters_(counters)
    , links_(std::move(links))
{
    menuBar_ = new QMenuBar(this);
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));
    // The controls come first, because every helper below takes pointers to them.
    buildControls();
    // The load callback reads heldMail_ when it runs, not when it is made, so it reaches the
    // held-mail panel assigned on the next statement.
    panel_ = new AddressPanel({list1_, text1_, option2_, option1_, toText_}, addresses, held_, kit_.boxes,
                              {[this](int n) { heldMail_->load(n); }}, this);
    // Its callbacks widen the window so the address panel shows, and tell the typed-mail tracker
    // that the mail was saved. That tracker is only created near the end of this constructor.
    heldMail_ =
        new HeldMailPanel({picture7_, command13_, command14_, command15_, command17_, toText_, subjectText_, rtfEd_},
                          *panel_, held_, kit_.work, kit_.boxes, counters_.heldPanelClicks,
                          {[this] { setOuterWidth(kWideWidth); }, [this] { typed_->rememberSaved(); }}, this);
    // The menus need rtfEd_, and the hover help needs every control including the held-mail
    // buttons and Text14, so both come after the panels.
    buildMenus();
    buildHoverHelp();

    // The menu bar's height comes from its size hint. The client sits below it, and the fixed
    // window size is the client plus that height.
    const int menuHeight = menuBar_->sizeHint().height();
    menuBar_->setGeometry(0, 0, px(kClientWidth), menuHeight);
    client_->setGeometry(0, menuHeight, px(kClientWidth), px(kClientHeight));
    setFixedSize(px(kClientWidth), px(kClientHeight) + menuHeight);

    // Load, in order: the held-mail buttons and the attachment list hidden;
    // the list and the To box white and enabled; the greeting phrases; the
    // help box where the option puts it; the address book listed.
    picture7_->hide();
    attachments_->load();
    // The click count lives in Program's counters, so it carries over when the window is closed
    // and made again.
    attachments_->setListToggle(command16_, counters_.attachmentListClicks);
    combo1_->addItems(kGreetings);
    // With no item selected and an empty edit text, greetingLeft sees an empty box on the first
    // focus-out and leaves the body alone.
    combo1_->setCurrentIndex(-1);
    combo1_->setEditText(QString());
    // With the option off, y = −4000 twips puts the help box above the client, out of view; with
    // it on, it lies over the body at 3600.
    text14_->move(px(kHelpLeft), px(options_.explanation ? 3600 : -4000));
    panel_->load();
    // Made once the boxes and the attachment list hold their load-time contents.
    typed_ = std::make_unique<TypedMail>(toText_, subjectText_, rtfEd_, *attachments_);
    // This must come last: it finds controls by object name, and every name it uses must exist
    // among the window's children, because findChild gives null for a missing one and the calls
    // use the result directly.
    nameControls();
}

WriteForm::~WriteForm() = default;

void WriteForm::nameControls()
{
    // Found by their names, wherever they are built.
    auto control = [this](const char *name) { return findChild<QWidget *>(QLatin1String(name)); };
    auto caption = [this](const char *name) { return findChild<QLabel *>(QLatin1String(name)); };
    // The captions beside the boxes name them; the rest are named as the
    // window calls them.
    nameBy(caption("Label2_3"), control("ToText"));
    nameBy(caption("Label2_1"), control("SubjectText"));
    nameBy(caption("Label2_0"), control("Combo1"));
    nameBy(caption("Label4_1"), control("Text1"));
    nameBy(caption("Label1_0"), control("Option2"));
    nameBy(caption("Label1_1"), control("Option1"));
    control("AttachText")->setAccessibleName(QStringLiteral("添付ファイル"));
    control("List2")->setAccessibleName(QStringLiteral("添付ファイル一覧"));
    control("rtfEd")->setAccessibleName(QStringLiteral("本文"));
    control("Text14")->setAccessibleName(QStringLiteral("説明"));
    control("List1")->setAccessibleName(QStringLiteral("アドレス一覧"));
    control("Check1")->setAccessibleName(QStringLiteral("占い"));
    // Tab leaves the body and the help box as it leaves any other box (a
    // keyboard alone must get out of them).
    for (const char *name : {"rtfEd", "Text14"})
        findChild<QPlainTextEdit *>(QLatin1String(name))->setTabChangesFocus(true);
    // Tab in reading order: the buttons row by row (the held-mail buttons
    // after 下書き, which shows them), the rows of the letter, the body,
    // then the address panel on the right.
    QWidget *previous = nullptr;
    // setTabOrder is called on each consecutive pair, so Tab walks this list from Command1 to
    // Option1; the first entry only serves as a predecessor.
    for (const char *name :
         {"Command1",      "Command4",  "Command6",  "Command8",   "Command3",  "Command5",    "Command7",
          "Command17",     "Command13", "Command14", "Command15",  "ToText",    "SubjectText", "Combo1",
          "AttachCommand", "Command9",  "Command10", "AttachText", "Command16", "List2",       "rtfEd",
          "Text14",        "Text1",     "List1",     "Option2",    "Option1"}) {
        QWidget *w = control(name);
        if (previous)
            setTabOrder(previous, w);
        previous = w;
    }
}

void WriteForm::buildControls()
{
    // The main buttons on their frame.
    frame1_ = new QWidget(client_);
    // The frame starts at y = 360 twips, just under the toolbar, which buildMenus places 360 twips
    // high at the top.
    place(frame1_, QStringLiteral("Frame1"), 0, 360, 6495, 1215);
    command1_ = faceButton(frame1_, QStringLiteral("Command1"), QStringLiteral("送信"), 120, 240, 1335, 375,
                           QColor(128, 128, 255));
    command3_ = faceButton(frame1_, QStringLiteral("Command3"), QStringLiteral("    送信中止"), 120, 720, 1335, 375,
                           QColor(255, 0, 0));
    command4_ = faceButton(frame1_, QStringLiteral("Command4"), QStringLiteral("   アドレス帳"), 1680, 240, 1335, 375,
                           QColor(0, 255, 0));
    command5_ = faceButton(frame1_, QStringLiteral("Command5"), QStringLiteral("     本文に貼付"), 1680, 720, 1335, 375,
                           QColor(255, 255, 128));
    command6_ = faceButton(frame1_, QStringLiteral("Command6"), QStringLiteral("     サイズ（小）"), 3240, 240, 1335,
                           375, QColor(255, 128, 255));
    command7_ =
        faceButton(frame1_, QStringLiteral("Command7"), QStringLiteral("     宛先に貼付"), 3240, 720, 1335, 375, kGrey);
    command8_ = faceButton(frame1_, QStringLiteral("Command8"), QStringLiteral("　　絵・顔文字"), 4800, 240, 1575, 375,
                           QColor(128, 128, 255));
    command17_ = faceButton(frame1_, QStringLiteral("Command17"), kDraftCaption, 4800, 720, 1560, 375, kGrey);
    // Kept as a member so that the hover help can register it as neutral.
    picture3_ = iconBox(frame1_, QStringLiteral("Picture3"), QStringLiteral("×"), QColor(180, 0, 0), 120, 720);
    iconBox(frame1_, QStringLiteral("Picture4"), QStringLiteral("帳"), QColor(0, 120, 0), 1680, 240);
    iconBox(frame1_, QStringLiteral("Picture8"), QStringLiteral("貼"), QColor(150, 120, 0), 1680, 720);
    iconBox(frame1_, QStringLiteral("Picture9"), QStringLiteral("小"), QColor(170, 40, 170), 3240, 240);
    iconBox(frame1_, QStringLiteral("Picture10"), QStringLiteral("宛"), QColor(90, 90, 90), 3240, 720);
    iconBox(frame1_, QStringLiteral("Picture11"), QStringLiteral("顔"), QColor(40, 40, 180), 4800, 240);
    // The envelope icon over 送信 is made but hidden at once.
    iconBox(frame1_, QStringLiteral("Picture12"), QStringLiteral("✉"), QColor(40, 40, 180), 120, 240)->hide();

    // The held-mail buttons, hidden at load.
    picture7_ = new QWidget(client_);
    // It sits directly under 下書き (Command17 at 4800, 720), whose panel shows these buttons.
    place(picture7_, QStringLiteral("Picture7"), 4800, 1440, 1575, 1335);
    setBackgroundColour(picture7_, kPanelGrey);
    command13_ = faceButton(picture7_, QStringLiteral("Command13"), QStringLiteral("保存"), 150, 120, 1215, 375, kGrey);
    command14_ = faceButton(picture7_, QStringLiteral("Command14"), QStringLiteral("呼出"), 150, 480, 1215, 375, kGrey);
    command15_ = faceButton(picture7_, QStringLiteral("Command15"), QStringLiteral("削除"), 150, 840, 1215, 375, kGrey);

    // The three rows with their captions on small tiles.
    const struct {
        const char *name;
        const char *text;
        int top;
    } captions[] = {{"Label2_3", "宛先", 1680}, {"Label2_1", "件名", 2040}, {"Label2_0", "首記例", 2400}};
    for (const auto &c : captions) {
        QLabel *tile = label(client_, QLatin1String(c.name), QString::fromUtf8(c.text), 240, c.top, 1095, 300);
        setBackgroundColour(tile, kPanelGrey);
        tile->setFrameShape(QFrame::Panel);
        tile->setFrameShadow(QFrame::Raised);
        tile->setAlignment(Qt::AlignCenter);
        // The tiles are collected so that the hover help can give them all the same text.
        label2_ << tile;
    }
    toText_ = textBox(client_, QStringLiteral("ToText"), 1320, 1680, 5415, 300);
    // Typing in the To box is held to AddressPanel::kToLimit.
    new ui::TypingLimit(toText_, AddressPanel::kToLimit);
    subjectText_ = textBox(client_, QStringLiteral("SubjectText"), 1320, 2040, 5415, 300);
    combo1_ = new QComboBox(client_);
    place(combo1_, QStringLiteral("Combo1"), 1320, 2400, 5415, 300);
    combo1_->setEditable(true);
    // Text typed and entered in the greeting box is not added to the list of phrases.
    combo1_->setInsertPolicy(QComboBox::NoInsert);
    // Its focus-out is caught in eventFilter to apply the greeting.
    combo1_->installEventFilter(this);

    // The attachment row.
    attachCommand_ =
        faceButton(client_, QStringLiteral("AttachCommand"), QStringLiteral("添付File"), 240, 2760, 855, 300, kGrey);
    command9_ = faceButton(client_, QStringLiteral("Command9"), QStringLiteral("追加"), 1080, 2760, 855, 300,
                           QColor(224, 224, 224));
    command10_ = faceButton(client_, QStringLiteral("Command10"), QStringLiteral("取り消し"), 1920, 2760, 855, 300,
                            QColor(255, 0, 0));
    attachText_ = textBox(client_, QStringLiteral("AttachText"), 2760, 2760, 2895, 300);
    command16_ =
        faceButton(client_, QStringLiteral("Command16"), QStringLiteral("リスト"), 5760, 2760, 975, 300, kGrey);

    // The body and the status strip.
    rtfEd_ = new QPlainTextEdit(client_);
    place(rtfEd_, QStringLiteral("rtfEd"), 120, 3120, 6615, 4095);
    rtfEd_->setFont(pointFont(QStringLiteral("MS Gothic"), 11.25));
    auto *picture6 = new QWidget(client_);
    place(picture6, QStringLiteral("Picture6"), 120, 7200, 6615, 375);
    setBackgroundColour(picture6, kPanelGrey);
    label7_ = label(picture6, QStringLiteral("Label7"), QString(), 120, 60, 6015, 300);

    // The file names lie over the body while shown.
    list2_ = new QListWidget(client_);
    // It lies over the top of the body and is created after it, so Qt paints it above the body as
    // a later sibling.
    place(list2_, QStringLiteral("List2"), 2760, 3060, 2895, 1830);
    attachments_ =
        new AttachmentList({attachCommand_, command9_, command10_, attachText_, list2_}, kit_.files, kit_.boxes, this);

    // The hover-help box over the body.
    text14_ = new QPlainTextEdit(client_);
    // Also created after the body, so it is painted over it.
    place(text14_, QStringLiteral("Text14"), kHelpLeft, 4320, 5175, 1695);
    text14_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text14_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text14_->setReadOnly(true);
    setBase(text14_, QColor(192, 255, 255));

    // The address panel.
    picture5_ = new QWidget(client_);
    // Its right edge at 9430 twips lies within the wide client (9510) and beyond the narrow one
    // (6910).
    place(picture5_, QStringLiteral("Picture5"), 7080, 480, 2350, 7095);
    setBackgroundColour(picture5_, kPanelGrey);
    auto *picture1 = new QWidget(picture5_);
    place(picture1, QStringLiteral("Picture1"), 120, 120, 2055, 495);
    setBackgroundColour(picture1, kGrey);
    label(picture1, QStringLiteral("Label4_0"), QStringLiteral("アドレス帳"), 120, 120, Qt::black);
    label(picture1, QStringLiteral("Label4_1"), QStringLiteral("件数"), 1080, 120, Qt::black);
    text1_ = textBox(picture1, QStringLiteral("Text1"), 1560, 80, 375, 270);
    text1_->setReadOnly(true);
    list1_ = new QListWidget(picture5_);
    place(list1_, QStringLiteral("List1"), 120, 600, 2055, 5640);
    list1_->setUniformItemSizes(true);
    auto *frame4 = new QWidget(picture5_);
    place(frame4, QStringLiteral("Frame4"), 120, 6360, 2055, 615);
    setBackgroundColour(frame4, kPanelGrey);
    option2_ = new QRadioButton(frame4);
    place(option2_, QStringLiteral("Option2"), 120, 240, 255, 255);
    label(frame4, QStringLiteral("Label1_0"), QStringLiteral("一括送信"), 400, 240, Qt::black);
    option1_ = new QRadioButton(frame4);
    place(option1_, QStringLiteral("Option1"), 1280, 240, 255, 255);
    label(frame4, QStringLiteral("Label1_1"), QStringLiteral("取消"), 1560, 240, Qt::black);

    // The fortune option: no fortunes exist, so it stays out of sight.
    check1_ = new QCheckBox(client_);
    // Placed below the client's 7650-twip height and hidden besides.
    place(check1_, QStringLiteral("Check1"), 6840, 7800, 135, 255);
    check1_->hide();

    connect(command1_, &QPushButton::clicked, this, &WriteForm::send);
    // The flag makes closing() allow this one close without the question about typed mail. It is
    // reset afterwards, so any later close, such as from the title bar, asks again.
    connect(command3_, &QPushButton::clicked, this, [this] {
        // "送信中止" says what it does: the mail goes without a question.
        discardOnClose_ = true;
        close();
        discardOnClose_ = false;
    });
    connect(command4_, &QPushButton::clicked, this, &WriteForm::listAddresses);
    connect(command5_, &QPushButton::clicked, this, &WriteForm::pasteIntoBody);
    connect(command6_, &QPushButton::clicked, this, &WriteForm::narrow);
    connect(command7_, &QPushButton::clicked, this, [this] { panel_->pasteIntoTo(); });
    // The link may be empty; then the button does nothing.
    connect(command8_, &QPushButton::clicked, this, [this] {
        if (links_.showEmoticons)
            links_.showEmoticons();
    });
}

void WriteForm::buildMenus()
{
    // The editor commands act on the body and share the program-wide editor state, so settings
    // kept there reach this window's body.
    commands_ = new EditorCommands(rtfEd_, kit_.editor, kit_.boxes, kit_.files, kit_.printDialogs, this);
    EditorMenus menus(menuBar_, client_, *commands_);
    tbToolBar_ = menus.toolBar();
    // The toolbar spans the full client width at the top, 360 twips high.
    place(tbToolBar_, QStringLiteral("tbToolBar"), 0, 0, kClientWidth, 360);
}

void WriteForm::buildHoverHelp()
{
    // The help texts appear in Text14 while the mouse is over each control.
    HoverHelp *help = HoverHelp::intoBox(text14_);
    help->add(command1_, QStringLiteral("送信します。電話回線が接続されていない場合は、自動的に接続してメールを送信"
                                        "します。"));
    help->add(command3_, QStringLiteral("送信を中止します。"));
    help->add(command4_, QStringLiteral("このフォーム（新規作成）が拡張され、登録したメールアドレスの名称が一覧（リス"
                                        "ト）に現れます。送信したい名称をクリックすると、メールアドレスが自動的に入力"
                                        "されます。"));
    help->add(command6_, QStringLiteral("アドレス帳を含むサイズから、元のサイズに戻します。"));
    help->add(command5_, QStringLiteral("コピーした内容を本文に貼り付けますコピーは本ソフト、あるいは別のアプリからで"
                                        "も可能です。"));
    help->add(command7_, QStringLiteral("コピーした内容を宛先に貼り付けます。コピーは本ソフト、あるいは別のアプリから"
                                        "でも可能です。"));
    help->add(command13_, QStringLiteral("記入途中、あるいは書き終えたメールを保留（保存）とします。書き溜めておいて後"
                                         "でまとめて送信する場合に便利です。"));
    help->add(command14_, QStringLiteral("保留（保存）扱いとしておいたメールデータを呼び出します。呼び出されたメールデ"
                                         "ータは右側のアドレス欄に件名のみが表示されます。マウスで選択すると、メールア"
                                         "ドレス、件名、本文に自動的に挿入されます。"));
    help->add(command15_, QStringLiteral("保留（保存）扱いとしていたメールデータの削除を１件単位で行います。"));
    help->add(command17_, QStringLiteral("「下書き機能」です。予め作成しておいた「ひな型」を使用すれば非常に迅速にメー"
                                         "ルが書けます。"));
    help->add(command9_, QStringLiteral("添付ファイルを複数送信する際に使用します。確認しやすいように、リストボックス"
                                        "が表示されます。"));
    help->add(command10_, QStringLiteral("添付ファイルの内容をクリアします。"));
    help->add(command16_, QStringLiteral("添付ファイルを複数選択した際、リストが自動的に表示されます。このリストの表示"
                                         "、非表示を操作します。リストが非表示になっても、選択したファイルがクリアされ"
                                         "た訳ではありません。クリアする場合は「取り消し」か「クリア」をクリックして下"
                                         "さい。"));
    help->add(check1_, QStringLiteral("コンピュータがアトランダムにチョイスする占いを本文後に添付します。"));
    for (QLabel *tile : label2_)
        help->add(tile, QStringLiteral("本文の冒頭に例文を貼り付けます。プルダウンから選択し、本文をクリックすると内"
                                       "容が貼り付けられます。"));
    help->add(attachCommand_,
              QStringLiteral("各種ファイルを添付して送信できます。１個の添付ファイルの際に使用します。\r\n"
                             "２個目からは「追加」ボタンをクリックして下さい。一覧リストが表示されます。送信メール１件"
                             "について１０個までの送信が可能です。\r\n"
                             "添付ファイルを中止したい時は「取り消し」ボタンをクリック！\r\n"
                             "添付ファイルを複数選択した際に表示される一覧リストが邪魔なときは「リスト」をクリックして"
                             "下さい。一覧リストの一時的な表示・非表示が出来ます。表示・非表示を行うだけで、選択したフ"
                             "ァイルが取り消される訳ではありません。"));
    help->add(option2_, QStringLiteral("アドレス帳に登録しているメールアドレスすべてに同様の件名、本文で送信します。"
                                       "\r\n\r\n件名、本文入力完了後、送信ボタンをクリックして下さい。"));
    help->add(command8_,
              QStringLiteral("顔・絵文字の本文への挿入を行います。\r\n\r\n"
                             "使用方法：使用したい顔・絵文字をマウスで選択状態（青色反転）にし、「新規作成本文に挿入」"
                             "ボタンを。クリックしますと、本分中に挿入されます。\r\n\r\n"
                             "素材の県名や氏名、電話番号はあなた用に変更してご使用下さい。画面を終了させると自動的に保"
                             "存されます。\r\n"
                             "上手な使用方法：素材が豊富ですので、お気に入りに追加しておいた方が良いでしょう。\r\n"
                             "お気に入りに追加（注意:IEではありません）する場合も、マウスで選択状態にし、顔・絵文字画"
                             "面での「お気に入りに追加」ボタンをクリックして下さい。"));
    help->addNeutral(frame1_);
    help->addNeutral(picture3_);
    help->addNeutral(rtfEd_);
}

// ---- The window's width and the address panel ----

void WriteForm::setOuterWidth(int twips)
{
    // Example: kWideWidth 9700 − 190 = 9510 twips of shown width, the whole client.
    setShownWidth(px(twips - kFrameWidth));
}

bool WriteForm::isWide() const
{
    // This is true after setOuterWidth(kWideWidth) (9510 twips) and false after narrow (6910
    // twips).
    return width() >= px(kClientWidth);
}

void WriteForm::listAddresses()
{
    // The window is widened first, so the address list is in view when the panel fills it.
    setOuterWidth(kWideWidth);
    panel_->listAddresses();
}

void WriteForm::narrow()
{
    // The window is narrowed, which cuts the panel off, and the panel's boxes are whitened.
    setOuterWidth(kNarrowWidth);
    panel_->whiten();
}

// ---- Writing aids ----

void WriteForm::replaceBodySelection(const QString &text)
{
    // insertPlainText replaces the selection when there is one; otherwise it inserts at the
    // cursor.
    rtfEd_->insertPlainText(text);
}

void WriteForm::greetingLeft()
{
    // Example: picking phrase A and leaving the box replaces the body with A. Leaving again with A
    // still in the box does nothing, even after more typing, until a different phrase is chosen.
    const QString phrase = combo1_->currentText();
    // An empty box, or a phrase that already took effect, leaves the body as
    // it is: only picking a phrase replaces what was typed.
    if (phrase.isEmpty() || phrase == lastGreeting_)
        return;
    lastGreeting_ = phrase;
    // The whole body is replaced, not just the selection.
    replaceAllText(rtfEd_, phrase);
}

void WriteForm::pasteIntoBody()
{
    // The clipboard text goes in through trimSpaces, at the cursor or over the selection.
    rtfEd_->insertPlainText(trimSpaces(QGuiApplication::clipboard()->text()));
}

bool WriteForm::eventFilter(QObject *watched, QEvent *event)
{
    // Focus-out is the only event of the greeting box that is acted on here.
    if (watched == combo1_ && event->type() == QEvent::FocusOut) {
        // Opening the drop-down moves the focus too; that is not leaving.
        if (static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
            greetingLeft();
    }
    // The event always goes on to Form, so this filter never consumes one.
    return Form::eventFilter(watched, event);
}

// ---- Sending ----

void WriteForm::send()
{
    // The done callback opens a message box in the middle of sending, so the window can take
    // another 送信 click then; such a click is ignored.
    if (sending_)
        return;
    // The attachment list is made ready before its text is read for the send below.
    attachments_->prepareSend();
    label7_->setText(kSending);

    const bool group = groupSending();
    QStringList shown;
    QStringList recipients;
    // The panel fills both lists. shown is read by copy number during group sending, so it must
    // hold an entry for each recipient. When the panel refuses, the user is warned and the status
    // strip is cleared.
    if (Status s = panel_->recipients(shown, recipients); !s.ok()) {
        tell(kit_.boxes, s.message(), MessageIcon::Warning);
        label7_->clear();
        return;
    }

    // Progress as a person can read it: the first copy, a failed one, the
    // last, and otherwise about ten a second (setting the boxes for every
    // copy would cost more than sending it).
    QElapsedTimer shownAt;
    // The elapsed timer restarts on each display, so the 100 ms gap is counted from the last shown
    // copy.
    auto showProgress = [&](int number, int total) {
        shownAt.start();
        if (!group) {
            label7_->setText(kSending);
            return;
        }
        label7_->setText(kSending + QStringLiteral("（%1/%2）").arg(number).arg(total));
        toText_->setText(shown[number - 1]);
        toText_->setCursorPosition(0);
    };
    mail::Outbox::Progress progress;
    progress.sending = [&](int number, int total, const QString &) {
        // A copy is shown when nothing has been shown yet, when it is the last, or when 100 ms
        // have passed since the last display. Example: with 50 copies sent 20 ms apart, about
        // every fifth copy is shown, plus copies 1 and 50.
        if (!shownAt.isValid() || number == total || shownAt.elapsed() >= kProgressEveryMs)
            showProgress(number, total);
    };
    // Successful copies show nothing more. A failed one is shown at once, with the total taken
    // from the recipient list.
    progress.done = [&](const mail::Delivery &d) {
        if (d.status.ok())
            return;
        showProgress(d.number, int(recipients.size()));
        // The wait cursor is lifted while the error box is up and set again afterwards, so the
        // override cursor stays balanced with the set and restore around sendToEach.
        QApplication::restoreOverrideCursor();
        kit_.boxes.ask({d.status.message(), QStringLiteral("送信エラー"), MessageIcon::None, MessageButtons::Ok});
        QApplication::setOverrideCursor(Qt::WaitCursor);
    };
    sending_ = true;
    // Paired with the restore right after sendToEach returns.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const mail::SendReport report =
        outbox_.sendToEach(recipients, {subjectText_->text(), rtfEd_->toPlainText(), attachments_->text()}, progress);
    QApplication::restoreOverrideCursor();
    sending_ = false;
    // The outbox refused because other mail work was running. Only the notice is shown; nothing is
    // cleared.
    if (report.busy) {
        label7_->clear();
        tell(kit_.boxes, report.notStarted.message(), MessageIcon::Information);
        return;
    }
    if (!report.notStarted.ok()) {
        // Nothing could be built (the sender's address, an attachment):
        // said once, not once per recipient; everything stays.
        label7_->clear();
        kit_.boxes.ask(
            {report.notStarted.message(), QStringLiteral("送信エラー"), MessageIcon::None, MessageButtons::Ok});
        return;
    }
    // In group sending the To box showed each recipient in turn, so it is emptied in every outcome
    // that reaches here.
    if (group)
        toText_->clear();

    // Every copy went out, so the fields and the group choice are cleared before the window
    // closes.
    if (report.allSent()) {
        label7_->setText(QStringLiteral("送信完了です。"));
        toText_->clear();
        subjectText_->clear();
        rtfEd_->clear();
        attachText_->clear();
        check1_->setChecked(false);
        panel_->clearGroupChoice();
        close();
        return;
    }
    // Something did not go out: everything stays for another try.
    QStringList failed;
    // The addresses that failed are gathered for the group message.
    for (const mail::Delivery &d : report.failed)
        failed << d.recipient;
    // Set when closing() aborted the send part way.
    if (report.brokenOff) {
        label7_->setText(QStringLiteral("送信を中止しました。"));
    } else if (group) {
        // Example: 10 copies with failures to a and b give "10件中2件の送信に失敗しました: a, b".
        label7_->setText(QStringLiteral("%1件中%2件の送信に失敗しました: %3")
                             .arg(report.total)
                             .arg(failed.size())
                             .arg(failed.join(QStringLiteral(", "))));
    } else {
        label7_->setText(QStringLiteral("%1件中%2件の送信に失敗しました。").arg(report.total).arg(failed.size()));
    }
}

bool WriteForm::closing()
{
    // sending_ is set only while sendToEach runs, so a close arriving then, through the
    // message-box event loop, lands here.
    if (sending_) {
        // Closed while the server is waited for: the send under way is
        // broken off, the rest are not tried, and the mail stays.
        outbox_.abort();
        // Refusing the close lets send() finish with a broken-off report and keep the typed mail.
        return false;
    }
    // Otherwise the close is allowed outright after 送信中止, or decided by the typed-mail tracker,
    // which may ask about unsaved text.
    return discardOnClose_ || typed_->allowClose(kit_.boxes, kit_.work, held_);
}

} // namespace norvik
