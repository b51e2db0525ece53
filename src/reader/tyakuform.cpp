/*
 * Runs the received-mail window: a virtual list of the record file, the boxes and body of the mail
 * chosen in it, an attachment bar, and commands that delete, save, export, import or hand the mail
 * to other windows. ReloadReceivedRows is the hub: it asks ReceivedSearch for the records matching
 * the search box, fills the model with a row count and a callback (readRows) that reads headers
 * only when rows are drawn, and shows the last record through showBuffer. recordOfRow maps list
 * rows to record numbers in both modes, so every command goes through it. Deletes and imports stop
 * the index build first and tell it what changed afterwards, then reload the rows. rowClicked_
 * records a click on the list, and commands that act on the shown mail use it up.
 */
#include "reader/tyakuform.h"

#include "core/cp932.h"
#include "core/dialogs.h"
#include "core/fileio.h"
#include "core/lineends.h"
#include "core/options.h"
#include "core/worklock.h"
#include "mail/attachmentnote.h"
#include "mail/inbox.h"
#include "mail/mailexport.h"
#include "mail/mailimport.h"
#include "mail/mimeparse.h"
#include "reader/maillistmodel.h"
#include "reader/maillistview.h"
#include "reader/receivedsearch.h"
#include "store/recordfile.h"
#include "ui/artwork.h"
#include "ui/editorcommands.h"
#include "ui/editormenus.h"
#include "ui/editorstate.h"
#include "ui/formkit.h"
#include "ui/headerpainter.h"
#include "ui/hoverhelp.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

#include <algorithm>
#include <cerrno>

namespace norvik::reader {

using namespace ui;

namespace {

// The client area as designed, in twips.
constexpr int kClientWidth = 9345;
constexpr int kClientHeight = 7320;
// The status bar's height in twips; LayoutReceivedWindow sets the bar this far above the client
// area's bottom edge.
constexpr int kStatusBarHeight = 375;
// The row of the search over all mail, between the commands and the list.
constexpr int kSearchRowHeight = 420;
// 960 + 420 = 1380 twips: the list starts below the command row and the search row.
constexpr int kListTop = 960 + kSearchRowHeight;
// The list is filtered this long after the last key in the search box: keys
// that come together (a paste, a held key, a fast typist) make one query.
constexpr int kSearchDelayMs = 30;
// The attachment bar between the detail boxes and the body box.
constexpr int kAttachmentBarHeight = 390;

} // namespace

// Members are set from the kit and the links, and then every control is placed in twips by the
// layout helpers. After that come the menus, the hover help, the accessible names and the
// connections. The window is then sized, and LayoutReceivedWindow places the controls that depend
// on the window size.
TyakuForm::TyakuForm(mail::Inbox &received, const Options &options, const mail::ReceivedMail &staged, Kit kit,
                     Links links)
    : Form(QStringLiteral("TyakuForm"), QStringLiteral("着信履歴"), Qt::Window)
    , received_(received)
    , options_(options)
    , staged_(staged)
    , kit_(std::move(kit))
    , boxes_(kit_.boxes)
    , links_(std::move(links))
    , model_(new MailListModel(this))
{
    menuBar_ = new QMenuBar(this);
    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));
    client_->setMouseTracking(true);
    // The client area's mouse moves run the layout again (see eventFilter).
    client_->installEventFilter(this);

    // The top strip with the tool bar, the quick-save button and the search box.
    picture1_ = new QWidget(client_);
    place(picture1_, QStringLiteral("Picture1"), 0, 0, 9180, 450);
    command2_ = button(picture1_, QStringLiteral("Command2"), QStringLiteral("TextQuickSave"), 3960, 0, 1815, 340);
    setButtonFace(command2_, QColor(192, 192, 192), QColor(230, 230, 230));
    auto *picture4 = new QWidget(picture1_);
    place(picture4, QStringLiteral("Picture4"), 6120, 0, 975, 400);
    label(picture4, QStringLiteral("Label2"), QStringLiteral("検索文字"), 120, 80, 735, 375);
    text1_ = textBox(picture1_, QStringLiteral("Text1"), 7080, 0, 1935, 375);
    text1_->setFont(pointFont(QStringLiteral("MS PGothic"), 12));

    // The commands on the selected mail.
    command3_ = faceButton(client_, QStringLiteral("Command3"), QStringLiteral("    一件削除"), 120, 520, 1335, 375,
                           QColor(255, 128, 255));
    command4_ = faceButton(client_, QStringLiteral("Command4"), QStringLiteral("    アドレス帳登録"), 1560, 520, 1575,
                           375, QColor(255, 192, 128));
    command5_ = faceButton(client_, QStringLiteral("Command5"), QStringLiteral("   返事を書く"), 3240, 520, 1455, 375,
                           QColor(128, 255, 255));
    command6_ = faceButton(client_, QStringLiteral("Command6"), QStringLiteral("   全件削除"), 4800, 520, 1455, 375,
                           QColor(255, 0, 0));
    iconBox(client_, QStringLiteral("×"), QColor(200, 40, 160), {{}, twips(120, 560, 315, 315)});
    iconBox(client_, QStringLiteral("＋"), QColor(220, 120, 30), {{}, twips(1560, 560, 315, 315)});
    iconBox(client_, QStringLiteral("✉"), QColor(20, 140, 160), {{}, twips(3240, 560, 315, 315)});
    iconBox(client_, QStringLiteral("×"), QColor(150, 0, 0), {{}, twips(4800, 560, 315, 315)});
    label(client_, QStringLiteral("Label4"), QStringLiteral("件数"), 6600, 520, 495, 255);
    text2_ = textBox(client_, QStringLiteral("Text2"), 7200, 480, 495, 270);
    text2_->setReadOnly(true);

    // The search over all received mail.
    label(client_, QStringLiteral("LabelSearchAll"), QStringLiteral("全メールを検索(&K)"), 120, 1000, 1860, 300);
    txtSearchAll_ = textBox(client_, QStringLiteral("txtSearchAll"), 2000, 940, 5100, 360);
    txtSearchAll_->setPlaceholderText(QStringLiteral("件名・差出人・日付・本文"));
    txtSearchAll_->setClearButtonEnabled(true);
    searchTimer_ = new QTimer(this);
    searchTimer_->setObjectName(QStringLiteral("searchDelay"));
    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(kSearchDelayMs);
    // What the search found, or how far the index is, right of the box (the
    // status bar's right end is under the copy controls).
    searchStatus_ = label(client_, QStringLiteral("SearchStatus"), QString(), 7180, 1000, 2190, 300);
    // Hidden until showSearchStatus has text to show.
    searchStatus_->hide();

    // The list.
    mailListView_ = new MailListView(client_);
    place(mailListView_, QStringLiteral("MailListView"), 0, kListTop, 9375, 1815);
    mailListView_->setModel(model_);
    // The model gets its rows later, from ReloadReceivedRows. Until then the list is empty.
    setUpReportList(mailListView_);

    // The shown mail.
    const QFont detailFont = pointFont(QStringLiteral("MS PGothic"), 9.75);
    text7_ = textBox(client_, QStringLiteral("Text7"), 0, 2760, 4695, 375);
    text8_ = textBox(client_, QStringLiteral("Text8"), 4680, 2760, 3015, 375);
    text9_ = textBox(client_, QStringLiteral("Text9"), 7695, 2760, 1680, 375);
    for (QLineEdit *box : {text7_, text8_, text9_})
        box->setFont(detailFont);
    rtfEd_ = new QPlainTextEdit(client_);
    place(rtfEd_, QStringLiteral("rtfEd"), 0, 3120, 9375, 3735);
    rtfEd_->setFont(pointFont(QStringLiteral("MS Gothic"), 11.25));

    // The hover-help box and the status bar with the copy button.
    text4_ = new QPlainTextEdit(client_);
    place(text4_, QStringLiteral("Text4"), 1320, 3840, 5535, 1935);
    text4_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text4_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text4_->setReadOnly(true);
    statusBar1_ = new QStatusBar(client_);
    statusBar1_->setObjectName(QStringLiteral("StatusBar1"));
    statusBar1_->setSizeGripEnabled(false);
    command1_ = button(client_, QStringLiteral("Command1"), QStringLiteral("コピー（Subject/from/Data）"), 1920, 6960,
                       2895, 255);
    setButtonFace(command1_, QColor(192, 192, 192), QColor(230, 230, 230));
    text6_ = textBox(client_, QStringLiteral("Text6"), 5160, 6960, 3735, 270);
    text5_ = new QLineEdit(client_);
    text5_->setObjectName(QStringLiteral("Text5"));
    // The hidden box holds the row-clicked mark that markRowClicked writes.
    text5_->hide();

    buildMenus();
    buildHoverHelp();
    nameControls();
    closeOnEscape();
    connect(command1_, &QPushButton::clicked, this, &TyakuForm::copyPreview);
    connect(command2_, &QPushButton::clicked, this, &TyakuForm::quickSave);
    connect(command3_, &QPushButton::clicked, this, &TyakuForm::deleteSelected);
    connect(command4_, &QPushButton::clicked, this, &TyakuForm::registerSender);
    connect(command5_, &QPushButton::clicked, this, &TyakuForm::reply);
    connect(command6_, &QPushButton::clicked, this, &TyakuForm::deleteAll);
    // Moving over a detail box chooses what the copy button copies; moving
    // over the list or the body box lets it go grey.
    for (QWidget *w : {static_cast<QWidget *>(text7_), static_cast<QWidget *>(text8_), static_cast<QWidget *>(text9_),
                       mailListView_->viewport(), rtfEd_->viewport()}) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }
    connect(mailListView_, &QTreeView::clicked, this,
            [this](const QModelIndex &index) { ShowSelectedMail(index.isValid() ? index.row() : -1); });
    connect(mailListView_, &MailListView::rowChosenByKey, this, &TyakuForm::ShowSelectedMail);
    // Each key restarts the single-shot timer, so applySearch runs only after kSearchDelayMs with
    // no further change.
    connect(txtSearchAll_, &QLineEdit::textChanged, searchTimer_, qOverload<>(&QTimer::start));
    connect(searchTimer_, &QTimer::timeout, this, &TyakuForm::applySearch);
    // Without a search object the progress and end signals are never connected, and every
    // search-status path returns early.
    if (kit_.search) {
        connect(kit_.search, &ReceivedSearch::progress, this, &TyakuForm::showSearchStatus);
        connect(kit_.search, &ReceivedSearch::buildEnded, this, &TyakuForm::searchBuildEnded);
    }

    const int menuHeight = menuBar_->sizeHint().height();
    resize(px(kClientWidth), px(kClientHeight) + menuHeight);

    // Load: the help box where the option puts it, the columns (their
    // widths fixed now), the body box in its place.
    text4_->move(px(1320), px(options_.explanation ? 3600 : -4000));
    const int listWidth = mailListView_->width();
    // Half of the list's width goes to the first column and a quarter to each of the other two.
    mailListView_->setColumnWidth(0, listWidth / 2);
    mailListView_->setColumnWidth(1, listWidth / 4);
    mailListView_->setColumnWidth(2, listWidth / 4);
    HeaderPainter::install(mailListView_->header());
    rtfEd_->move(px(20), px(3900));
    loadEditorFile();
    // Every change of the body (fills and clicks too) counts as a change of
    // the editor's text.
    connect(rtfEd_, &QPlainTextEdit::textChanged, this, [this] { kit_.editor.modified = true; });
    LayoutReceivedWindow();
}

// Reads the editor's current file into the body box and clears the modified flag. A failed read
// asks whether to try again, so the loop runs until a read works or the user declines.
void TyakuForm::loadEditorFile()
{
    // Nothing to load before the editor has a current file.
    if (kit_.editor.fileName.isEmpty())
        return;
    for (;;) {
        QString text;
        if (EditorCommands::readTextFile(kit_.editor.fileName, text).ok()) {
            setBody(text);
            kit_.editor.modified = false;
            break;
        }
        // OK tries again, Cancel goes on without it.
        if (boxes_.ask({QString(), programTitle() + QStringLiteral("  Form_LoadError"), MessageIcon::Warning,
                        MessageButtons::OkCancel}) != MessageAnswer::Ok)
            break;
    }
    // Shown whether or not the load worked.
    rtfEd_->setVisible(true);
}

// Always agrees to close; before that it stops the index build and takes the header painter off
// the list header.
bool TyakuForm::closing()
{
    // A build of the search index stops with the window (the next use goes
    // on from what it committed).
    if (kit_.search)
        kit_.search->cancel();
    HeaderPainter::remove(mailListView_->header());
    return true;
}

// The saved text is the header block (Subject, From, Date and the body) rather than the body
// alone, because the body box is replaced by it before saveAs runs.
void TyakuForm::saveWithName()
{
    setBody(headerBlock());
    commands_->saveAs();
}

TyakuForm::~TyakuForm()
{
    // The rows are read through this window: the list, which outlives this
    // destructor for a moment, must not ask for any more of them.
    model_->clear();
}

// Builds the editor's menus and tool bar on the body box, then adds this window's items by name
// around the editor's own items.
void TyakuForm::buildMenus()
{
    commands_ = new EditorCommands(rtfEd_, kit_.editor, kit_.boxes, kit_.files, kit_.printDialogs, this);
    // The menu item 印刷 does nothing here; the tool bar key prints.
    EditorMenus menus(menuBar_, picture1_, *commands_, {QStringLiteral("編集(&E)"), false});
    tbToolBar_ = menus.toolBar();
    place(tbToolBar_, QStringLiteral("tbToolBar"), 0, 0, 9015, 390);
    tbToolBar_->lower();

    // Makes a named action that calls a member slot of this window when triggered.
    auto item = [this](const QString &name, const QString &caption, void (TyakuForm::*slot)()) {
        auto *a = new QAction(caption, this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    menus.insertAfter(QStringLiteral("mopen"),
                      item(QStringLiteral("msave"), QStringLiteral("名前を付けて保存"), &TyakuForm::saveWithName));
    menus.insertBefore(QStringLiteral("mcut"),
                       item(QStringLiteral("mkensaku"), QStringLiteral("検索"), &TyakuForm::search));
    menus.insertBefore(QStringLiteral("mcut"),
                       item(QStringLiteral("mtugikensaku"), QStringLiteral("次を検索"), &TyakuForm::findNext));
    auto *exportLine = new QAction(this);
    exportLine->setObjectName(QStringLiteral("mline4"));
    exportLine->setSeparator(true);
    menus.insertBefore(QStringLiteral("mline"), exportLine);
    menus.insertBefore(QStringLiteral("mline"),
                       item(QStringLiteral("mexporteml"), QStringLiteral("選択したメールをエクスポート(.eml)…"),
                            &TyakuForm::exportSelected));
    menus.insertBefore(QStringLiteral("mline"),
                       item(QStringLiteral("mexportmbox"), QStringLiteral("すべてのメールをエクスポート(mbox)…"),
                            &TyakuForm::exportAll));
    // Import stays disabled when the kit has no factory for importers, and importMail also checks
    // for one.
    QAction *import = item(QStringLiteral("mimport"), QStringLiteral("メールの取り込み..."), &TyakuForm::importMail);
    import->setEnabled(bool(kit_.newImport));
    menus.insertBefore(QStringLiteral("mline"), import);
    QAction *save = EditorMenus::makeKey(this, QStringLiteral("Save"), QStringLiteral("名前を付けて保存"));
    connect(save, &QAction::triggered, this, &TyakuForm::saveWithName);
    menus.insertAfter(QStringLiteral("Open"), save);
}

// Each command, the search boxes and the copy button get a help text that is shown in the help box
// on hover. The list and the body are registered as neutral.
void TyakuForm::buildHoverHelp()
{
    HoverHelp *help = HoverHelp::intoBox(text4_);
    help->add(
        command1_,
        QStringLiteral("本文以外のコピーに使用します。「Subject」「From」「Date」に表示されるデータをコピーします"
                       "（貼り付けはメニューバー、ツールバーで出来ます）。Body（本文）はメニューバー、ツールバー"
                       "からコピー・貼り付けが出来ます。\r\n\r\n 本文への貼り付け（あるいは本ソフトでの貼り付け機能"
                       "がある部分）、他のアプリケーションへの貼り付けが可能です。\r\n\r\nコピーされる内容は右の欄"
                       "に反映されます。"));
    help->add(
        command2_,
        QStringLiteral("選択したデータをテキスト形式で本ソフト内の「TextQuickSave」フォルダ内に「Subject」"
                       "「From」「Date」「Boby」で保存します。ファイル名は「Subject」が自動的に当てられます。同名の"
                       "ファイルが既に存在する場合は警告メッセージを出します。"));
    help->add(
        command3_,
        QStringLiteral("受信したメールを１件ずつ削除します。リストでメールを選択（クリック）してから実行して下さい。"));
    help->add(
        command4_,
        QStringLiteral(
            "受信したメールをアドレス帳に登録します。リストからメールを選択（クリック）してから実行して下さい。"));
    help->add(
        command5_,
        QStringLiteral("受信したメールに返事を出します。リストからメールを選択（クリック）してから実行して下さい。"));
    help->add(command6_, QStringLiteral("受信したメール全件削除します。"));
    help->add(
        txtSearchAll_,
        QStringLiteral("受信したすべてのメールから、入力した文字を「Subject」「From」「Date」と本文で検索し、"
                       "見つかったメールだけを一覧に表示します。空白で区切ると、すべての語を含むメールを探します。"
                       "全角・半角、大文字・小文字は区別しません。文字を消すと全件の一覧に戻ります。"));
    help->add(text1_, QStringLiteral(
                          "検索したい文字を入力し、メニューバーから「検索」「次を検索」を選択し、検索したい文字を本文中"
                          "(body)から検索します。"));
    help->addNeutral(rtfEd_);
    help->addNeutral(mailListView_, true);
}

// Ties each label to its box and gives boxes without a label an accessible name, then sets the tab
// order.
void TyakuForm::nameControls()
{
    nameBy(findChild<QLabel *>(QStringLiteral("Label2")), text1_);
    nameBy(findChild<QLabel *>(QStringLiteral("Label4")), text2_);
    nameBy(findChild<QLabel *>(QStringLiteral("LabelSearchAll")), txtSearchAll_);
    txtSearchAll_->setAccessibleName(QStringLiteral("全メールを検索"));
    mailListView_->setAccessibleName(QStringLiteral("受信メール一覧"));
    text7_->setAccessibleName(QStringLiteral("Subject"));
    text8_->setAccessibleName(QStringLiteral("From"));
    text9_->setAccessibleName(QStringLiteral("Date"));
    rtfEd_->setAccessibleName(QStringLiteral("本文"));
    text4_->setAccessibleName(QStringLiteral("説明"));
    text6_->setAccessibleName(QStringLiteral("コピーした内容"));
    // Tab leaves the body and the help box as it leaves any other box.
    rtfEd_->setTabChangesFocus(true);
    text4_->setTabChangesFocus(true);
    // Tab in reading order: the top strip, the commands, the list, the shown
    // mail (the attachment bar, when shown, comes before the body), the copy
    // row at the bottom.
    setTabOrder({command2_, text1_, command3_, command4_, command5_, command6_, text2_, txtSearchAll_, mailListView_,
                 text7_, text8_, text9_, rtfEd_, text4_, command1_, text6_});
}

// Brings the window up and fills it: the list gets its colour, the body is emptied, and the rows
// are loaded.
void TyakuForm::FillReceivedList()
{
    show();
    raise();
    activateWindow();
    setWindowTitle(QStringLiteral("着信履歴"));
    QPalette pal = mailListView_->palette();
    pal.setColor(QPalette::Base, QColor(210, 250, 250));
    mailListView_->setPalette(pal);
    setBody(QString());
    // A first use builds the search index in the background.
    if (kit_.search)
        kit_.search->refresh();
    // The query inside answers from whatever the index holds so far while the build that refresh
    // started runs.
    ReloadReceivedRows();
    // The arrow keys move from the mail shown at once.
    mailListView_->setFocus(Qt::OtherFocusReason);
}

// Refills the list from the record file. If the file cannot be made ready, the list is emptied,
// the count is set to 0 and a warning is shown. Otherwise the rows are either every record or the
// search matches that the file still holds. The boxes and body end on the last row, which is
// chosen and scrolled to.
void TyakuForm::ReloadReceivedRows()
{
    if (Status s = received_.create(); !s.ok()) {
        model_->clear();
        tell(boxes_, s.message(), MessageIcon::Warning);
        showCount(0);
        return;
    }
    // The count comes from the file's length; a row is read when it is
    // shown.
    wholeBodies_.clear();
    // The words of the search box choose the rows; without words (or
    // without search) every record is a row.
    filtered_ = false;
    filterRecords_.clear();
    // Spaces at either end are dropped, so a box holding only spaces lists everything.
    const QString words = txtSearchAll_->text().trimmed();
    if (!words.isEmpty() && kit_.search) {
        // A nullopt answer (search off, or the index stale after a delete) leaves filtered_ false.
        // Every record is then listed even though words were typed.
        if (std::optional<std::vector<int>> found = kit_.search->query(words)) {
            filtered_ = true;
            // A record the file no longer holds (an index a build has not
            // caught up with) is no row.
            const int records = received_.listedRecords();
            // Example: a query gives {3, 7, 12} while the file lists 10 records. filterRecords_
            // becomes {3, 7}, there are 2 rows, and the boxes show record 7.
            for (int n : *found)
                if (n >= 1 && n <= records)
                    filterRecords_.push_back(n);
        }
    }
    const int count = filtered_ ? int(filterRecords_.size()) : received_.listedRecords();
    // Lets readRows report one read failure again for this fill.
    readFailureSaid_ = false;
    model_->setSource(count, [this](int first, int rows) { return readRows(first, rows); });
    showCount(count);
    if (count == 0)
        return;
    // The boxes end on the last record, as if every record had been shown
    // in turn.
    Status error;
    // The last row's record is read into the current buffer, and showBuffer shows it from there.
    if (received_.read(recordOfRow(count - 1), &error) != store::ReadResult::Ok) {
        tell(boxes_,
             error.ok() ? QStringLiteral("受信メールを読み込めません。\n%1").arg(received_.path()) : error.message(),
             MessageIcon::Warning);
        return;
    }
    showBuffer();
    chooseRow(count - 1);
    showSearchStatus();
}

// Turns a list row (from 0) into a record number (from 1). Unfiltered, row 0 is record 1.
// Filtered, the row indexes the match list. An out-of-range row gives 0, which is never a record,
// so callers check for it or let the read fail.
int TyakuForm::recordOfRow(int row) const
{
    if (!filtered_)
        return row + 1;
    return row >= 0 && row < int(filterRecords_.size()) ? filterRecords_[std::size_t(row)] : 0;
}

// Runs when the search delay ends. It also stops the timer so that a direct call leaves no timeout
// pending.
void TyakuForm::applySearch()
{
    searchTimer_->stop();
    // A new filter means the earlier click no longer names the row, so the commands need a new
    // click.
    markRowClicked(false);
    ReloadReceivedRows();
    // ReloadReceivedRows returns before touching the boxes when nothing is listed, so the last
    // mail's fields are cleared here.
    if (listedCount_ == 0) {
        text7_->clear();
        text8_->clear();
        text9_->clear();
        setBody(QString());
    }
    showSearchStatus();
}

// Builds the text to the right of the search box. A failure of the search is shown only while
// words are typed. Otherwise the build's progress is shown while it runs and knows its total. With
// a filter, the match count comes first and the other text goes in brackets after it. Example: 5
// matches during a build at 120/400 give the count followed by the progress in brackets.
void TyakuForm::showSearchStatus()
{
    if (!kit_.search)
        return;
    QString text;
    if (kit_.search->failed())
        text = txtSearchAll_->text().trimmed().isEmpty() ? QString() : kit_.search->failure();
    else if (kit_.search->building() && kit_.search->total() > 0)
        text = QStringLiteral("索引を作成中 %1/%2").arg(kit_.search->done()).arg(kit_.search->total());
    if (filtered_) {
        const QString found = QStringLiteral("%1 件見つかりました").arg(filterRecords_.size());
        text = text.isEmpty() ? found
                              : found + QStringLiteral("（") + text + QStringLiteral("、索引済みのメールから検索）");
    }
    // A label of its own: the status bar says what the mail shown is (its
    // whole text from the original), which a build's progress must not take
    // over. Too long a line is cut with an ellipsis and given whole on hover.
    searchStatus_->setText(searchStatus_->fontMetrics().elidedText(text, Qt::ElideRight, searchStatus_->width()));
    searchStatus_->setToolTip(text);
    searchStatus_->setAccessibleDescription(text);
    searchStatus_->setVisible(!text.isEmpty());
}

// When a build ends, any typed words are searched again over the larger index. The record of the
// current row and the clicked mark are captured before the reload, because the reload moves the
// choice to the last row.
void TyakuForm::searchBuildEnded()
{
    // What the build added is searched too; the row chosen stays chosen
    // when it is still a match.
    if (!txtSearchAll_->text().trimmed().isEmpty()) {
        const QModelIndex current = mailListView_->selectionModel()->currentIndex();
        const int record = current.isValid() ? recordOfRow(current.row()) : 0;
        const bool clicked = rowClicked_;
        ReloadReceivedRows();
        // Example: record 7 was on row 1 and the new matches are {3, 5, 7}. The mail is shown
        // again on row 2 with its clicked mark restored.
        const auto at = std::find(filterRecords_.begin(), filterRecords_.end(), record);
        if (record > 0 && at != filterRecords_.end()) {
            const int row = int(at - filterRecords_.begin());
            ShowSelectedMail(row);
            markRowClicked(clicked);
        }
    }
    showSearchStatus();
}

// Called by the model for the rows it needs to draw. Unfiltered rows are contiguous records
// starting at record first + 1 and are read in one call. Filtered rows are read one record at a
// time, and the loop stops at the first failure. The rows read before the failure are still
// returned.
std::vector<store::MailHeader> TyakuForm::readRows(int first, int count)
{
    std::vector<store::MailHeader> rows;
    Status s;
    if (!filtered_) {
        s = received_.readHeaders(first + 1, count, rows);
    } else {
        // The matches are single records here and there in the file.
        std::vector<store::MailHeader> one;
        for (int row = first; row < first + count && s.ok(); ++row) {
            one.clear();
            s = received_.readHeaders(recordOfRow(row), 1, one);
            rows.insert(rows.end(), one.begin(), one.end());
        }
    }
    if (!s.ok() && !readFailureSaid_) {
        // Said once per fill, after the list has been drawn.
        readFailureSaid_ = true;
        // Queued: the model asks for rows while the list is being drawn, and a message box opened
        // from inside that would run during the paint.
        QMetaObject::invokeMethod(
            this, [this, message = s.message()] { tell(boxes_, message, MessageIcon::Warning); }, Qt::QueuedConnection);
    }
    // Each header field is cut at its first NUL, so the padding of fixed-size fields does not show
    // in the list.
    for (store::MailHeader &h : rows) {
        h.subject = TextBeforeNul(h.subject);
        h.from = TextBeforeNul(h.from);
        h.date = TextBeforeNul(h.date);
    }
    return rows;
}

// Shows the mail on a list row: it chooses the row and reads its record into the current buffer. A
// record the file no longer holds leads to a warning and a reload of the list. The row is marked
// clicked even when the list is empty, and then only a message box is shown.
void TyakuForm::ShowSelectedMail(int row)
{
    markRowClicked(true);
    if (listedCount_ == 0) {
        tell(boxes_, QStringLiteral("選択するデータがありません。"), MessageIcon::None);
        return;
    }
    if (row < 0)
        return;
    chooseRow(row);
    Status error;
    switch (received_.read(recordOfRow(row), &error)) {
    case store::ReadResult::Ok:
        showBuffer();
        return;
    case store::ReadResult::EndOfFile:
        tell(boxes_,
             QStringLiteral("このメールは受信メールのファイルにもうありません。一覧を読み込み直します。\n%1")
                 .arg(received_.path()),
             MessageIcon::Warning);
        ReloadReceivedRows();
        return;
    case store::ReadResult::Failed:
        tell(boxes_, error.message(), MessageIcon::Warning);
        return;
    }
}

// Makes a row the current and only selected one and scrolls it into view. A row outside the model
// does nothing.
void TyakuForm::chooseRow(int row)
{
    const QModelIndex index = model_->index(row, 0);
    if (!index.isValid())
        return;
    mailListView_->selectionModel()->setCurrentIndex(index,
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    mailListView_->scrollTo(index);
}

// Fills the three boxes and the body from the current record. When the original gives a body
// different from the record's cut-down one, the original's body is shown and the status bar says
// so.
void TyakuForm::showBuffer()
{
    const store::MailRecord &r = received_.current();
    showFields(trimSpaces(r.subject()), trimSpaces(r.from()), trimSpaces(r.date()));
    // A record holds what fits in its field, in cp932; the original, when
    // the mail has one, holds it all.
    QString body = trimSpaces(r.body());
    bool whole = false;
    if (std::optional<QString> text = wholeBodyOf(r.bytes()); text && *text != body) {
        body = *text;
        whole = true;
    }
    showBodyThroughClipboard(body);
    if (whole)
        statusBar1_->showMessage(QStringLiteral("全文を原本から表示"));
    else
        statusBar1_->clearMessage();
}

// A small most-recently-used cache keyed by the record's bytes. A hit is rotated to the front. A
// new parse is put at the front, and the oldest entry is dropped beyond kKeptWholeBodies. A record
// with no original stores nothing, so it is asked about again each time. ReloadReceivedRows
// empties the cache.
std::optional<QString> TyakuForm::wholeBodyOf(const QByteArray &record)
{
    // An original is parsed once while the list is up: going back to a mail
    // shown a moment ago costs no second parse of a long original.
    for (auto it = wholeBodies_.begin(); it != wholeBodies_.end(); ++it) {
        if (it->first == record) {
            std::rotate(wholeBodies_.begin(), it, it + 1);
            return wholeBodies_.front().second;
        }
    }
    std::optional<QString> text = received_.wholeBody(record);
    if (text) {
        wholeBodies_.insert(wholeBodies_.begin(), {record, *text});
        if (wholeBodies_.size() > kKeptWholeBodies)
            wholeBodies_.pop_back();
    }
    return text;
}

// The cursor goes to 0 after each setText so that a long subject shows its start rather than its
// end.
void TyakuForm::showFields(const QString &subject, const QString &from, const QString &date)
{
    // Each box shows the beginning of its text.
    const QString texts[] = {subject, from, date};
    QLineEdit *const fields[] = {text7_, text8_, text9_};
    for (int i = 0; i < 3; ++i) {
        fields[i]->setText(texts[i]);
        fields[i]->setCursorPosition(0);
    }
}

// Makes a body into the plain-LF form the box gives back. CR LF pairs are joined first, so
// "a\r\nb\rc" becomes "a\nb\nc" with two breaks rather than three. The box's own separators, and
// the frame markers the code names, also become LF, and no-break spaces become plain spaces.
QString TyakuForm::boxText(const QString &text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar &c : out) {
        switch (c.unicode()) {
        case u'\r':
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xfdd0: // QTextBeginningOfFrame
        case 0xfdd1: // QTextEndOfFrame
            c = u'\n';
            break;
        case QChar::Nbsp:
            c = u' ';
            break;
        default:
            break;
        }
    }
    return out;
}

// The user's clipboard holds the body afterwards, because the text shown is whatever the clipboard
// gives back.
void TyakuForm::showBodyThroughClipboard(const QString &body)
{
    // The body goes onto the clipboard as the body box gives its text back,
    // and from the clipboard into the box, trimmed: laid out once.
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(boxText(body));
    setBody(trimSpaces(clipboard->text()));
}

// Clears any staged body still pending first, so a queued showStagedBody cannot later overwrite
// what is set here. Every body change also updates the attachment bar.
void TyakuForm::setBody(const QString &text)
{
    bodyPending_ = false;
    pendingBody_.clear();
    rtfEd_->setPlainText(text);
    showAttachments(text);
}

// Shows or hides the attachment bar for the note read from the body. Nothing is rebuilt when
// neither the old nor the new body has a note, or when the names and found paths are unchanged. A
// change rebuilds the buttons, fixes their tab order and lays the window out again, since the bar
// takes space from the body box.
void TyakuForm::showAttachments(const QString &body)
{
    const mail::AttachmentNote note = mail::readAttachmentNote(body);
    if (!note.present && !attachmentsShown_)
        return;
    QStringList paths;
    for (const QString &name : note.names)
        paths << mail::findAttachment(kit_.attachmentFolder, name);
    if (note.present == attachmentsShown_ && note.names == attachmentNames_ && paths == attachmentPaths_)
        return;
    attachmentsShown_ = note.present;
    attachmentNames_ = note.names;
    attachmentPaths_ = paths;
    if (note.present) {
        if (!attachmentBar_)
            buildAttachmentBar();
        // Removes only the old name buttons; the layout's stretch item stays at the end.
        qDeleteAll(attachmentButtons_->findChildren<QPushButton *>(Qt::FindDirectChildrenOnly));
        auto *row = static_cast<QHBoxLayout *>(attachmentButtons_->layout());
        for (int i = 0; i < int(note.names.size()); ++i) {
            auto *b = new QPushButton(note.names[i], attachmentButtons_);
            b->setObjectName(QStringLiteral("AttachmentFile"));
            b->setToolTip(paths[i].isEmpty() ? QStringLiteral("添付フォルダに見つかりません") : paths[i]);
            b->setCursor(Qt::PointingHandCursor);
            connect(b, &QPushButton::clicked, this, [this, i] { openAttachment(i); });
            // Inserting at position i keeps the buttons in note order ahead of the stretch, so
            // they sit at the bar's left.
            row->insertWidget(i, b);
        }
        attachmentLabel_->setText(note.names.isEmpty() ? QStringLiteral("添付ファイルは添付フォルダにあります。")
                                                       : QStringLiteral("添付ファイル："));
        // Tab reaches the bar's buttons after the Date box, before the body.
        QWidget *previous = text9_;
        // Items with no widget, such as the stretch, are skipped in the tab chain.
        for (int i = 0; i < row->count(); ++i) {
            if (QWidget *w = row->itemAt(i)->widget()) {
                setTabOrder(previous, w);
                previous = w;
            }
        }
        QWidget *folder = attachmentBar_->findChild<QPushButton *>(QStringLiteral("AttachmentFolderButton"));
        setTabOrder(previous, folder);
        setTabOrder(folder, rtfEd_);
    }
    if (attachmentBar_)
        attachmentBar_->setVisible(note.present);
    LayoutReceivedWindow();
}

// Made the first time a mail has a note: a label, a row of name buttons that scrolls sideways, and
// a button that opens the folder.
void TyakuForm::buildAttachmentBar()
{
    attachmentBar_ = new QWidget(client_);
    attachmentBar_->setObjectName(QStringLiteral("AttachmentBar"));
    auto *bar = new QHBoxLayout(attachmentBar_);
    bar->setContentsMargins(px(20), 0, 0, 0);
    bar->setSpacing(px(60));
    attachmentLabel_ = new QLabel(attachmentBar_);
    attachmentLabel_->setObjectName(QStringLiteral("AttachmentLabel"));
    bar->addWidget(attachmentLabel_);
    // The names in one row that scrolls sideways when they are many.
    auto *scroll = new QScrollArea(attachmentBar_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    attachmentButtons_ = new QWidget(scroll);
    attachmentButtons_->setObjectName(QStringLiteral("AttachmentFiles"));
    attachmentButtons_->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid rgb(120, 170, 170); border-radius: 3px; padding: 1px 8px;"
                       " background-color: rgb(240, 252, 252); color: rgb(0, 0, 160); }"
                       "QPushButton:hover { background-color: rgb(210, 250, 250); }"));
    auto *row = new QHBoxLayout(attachmentButtons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(60));
    row->addStretch(1);
    scroll->setWidget(attachmentButtons_);
    bar->addWidget(scroll, 1);
    auto *folder = new QPushButton(QStringLiteral("添付フォルダを開く"), attachmentBar_);
    folder->setObjectName(QStringLiteral("AttachmentFolderButton"));
    folder->setToolTip(kit_.attachmentFolder);
    connect(folder, &QPushButton::clicked, this, &TyakuForm::openAttachmentFolder);
    bar->addWidget(folder);
}

// Opens the attachment at index i. A path left empty by findAttachment means the file was not
// found in the folder, and the user is told instead.
void TyakuForm::openAttachment(int i)
{
    if (i < 0 || i >= int(attachmentPaths_.size()))
        return;
    if (attachmentPaths_[i].isEmpty()) {
        tell(boxes_,
             QStringLiteral("添付ファイル「%1」が添付フォルダに見つかりません。\n%2")
                 .arg(attachmentNames_[i], kit_.attachmentFolder),
             MessageIcon::Warning);
        return;
    }
    openPath(attachmentPaths_[i]);
}

void TyakuForm::openAttachmentFolder()
{
    if (!QFileInfo(kit_.attachmentFolder).isDir()) {
        tell(boxes_, QStringLiteral("添付フォルダがありません。\n%1").arg(kit_.attachmentFolder), MessageIcon::Warning);
        return;
    }
    openPath(kit_.attachmentFolder);
}

// Any failure to open is shown with the message from the desktop helper.
void TyakuForm::openPath(const QString &path)
{
    if (const Status opened = kit_.desktop.open(path); !opened)
        tell(boxes_, opened.message(), MessageIcon::Warning);
}

// Shows the message held during a mail check. The fields are set at once, but the body is only
// stored and queued. Since each queued call checks bodyPending_, and the first one's setBody
// clears it, many calls during a check lay out only the body held when events next run. While
// hidden, showEvent lays it out instead.
void TyakuForm::showStaged()
{
    showFields(staged_.subject, staged_.from, staged_.date);
    // While a check runs the message changes many times: the body is laid
    // out once, for the message held when the events run again.
    pendingBody_ = staged_.body;
    bodyPending_ = true;
    if (isVisible())
        QTimer::singleShot(0, this, &TyakuForm::showStagedBody);
}

void TyakuForm::showStagedBody()
{
    if (!bodyPending_)
        return;
    // A copy is taken because setBody clears pendingBody_ before it uses its argument.
    const QString body = pendingBody_;
    setBody(body);
}

// Returns true, after telling the user, when the inbox refuses changes at the moment.
bool TyakuForm::refuseDuringMailWork()
{
    // A check or a send runs, or a check cut short left its journal.
    if (Status s = received_.mayChange(); !s.ok()) {
        tell(boxes_, s.message(), MessageIcon::Information);
        return true;
    }
    return false;
}

// Removes records first through last. When last < first it compacts the file instead; deleteAll
// with an empty file gives (1, 0). The search build stops before the file changes, and afterChange
// is told whether the change worked. recordsChanged is called whether or not the removal worked,
// and a failure message gets a line added saying nothing was deleted.
Status TyakuForm::deleteRecords(int first, int last)
{
    // The search index follows the file (its build stops first: it reads
    // the file).
    if (kit_.search)
        kit_.search->beforeChange();
    if (last < first) {
        const Status s = received_.compact();
        if (kit_.search)
            kit_.search->afterChange(1, 0, s.ok());
        return s;
    }
    text7_->clear();
    text8_->clear();
    text9_->clear();
    setBody(QString());
    const Status s = received_.removeRecords(first, last);
    if (kit_.search)
        kit_.search->afterChange(first, last, s.ok());
    if (links_.recordsChanged)
        links_.recordsChanged();
    if (!s.ok())
        return Status::failure(s.message() + QStringLiteral("\n\nメールは削除されていません。"));
    return {};
}

// Deletes the mail on the clicked row after asking. The record number is taken before the question
// so it names the row that was clicked. The click is used up whatever the answer, and a "no"
// empties the body box.
void TyakuForm::deleteSelected()
{
    if (!rowClicked_) {
        tell(boxes_, nothingSelectedText(), MessageIcon::None);
        return;
    }
    if (refuseDuringMailWork())
        return;
    const QModelIndex current = mailListView_->selectionModel()->currentIndex();
    const int n = current.isValid() ? recordOfRow(current.row()) : 0;
    const bool yes = confirmDeleteSelected(boxes_);
    rtfEd_->setFocus();
    markRowClicked(false);
    if (!yes) {
        setBody(QString());
        return;
    }
    if (n == 0)
        return; // a click on an empty list: nothing is selected
    // The current buffer's live flag is set to 0 before the record is removed.
    received_.current().setLiveFlag(0);
    if (Status s = deleteRecords(n, n); !s.ok())
        tell(boxes_, s.message(), MessageIcon::Warning);
    ReloadReceivedRows();
}

// Deletes every record in the file after asking, not only the rows a filter lists. A failure
// reloads the list so it shows what is left; success empties the list, the matches, the count and
// the boxes.
void TyakuForm::deleteAll()
{
    if (boxes_.ask({QStringLiteral("すべてのデータを削除して良いですか？"), QStringLiteral("確認"),
                    MessageIcon::Question, MessageButtons::YesNo}) != MessageAnswer::Yes)
        return;
    if (refuseDuringMailWork())
        return;
    received_.current().setLiveFlag(0);
    if (Status s = deleteRecords(1, received_.count()); !s.ok()) {
        tell(boxes_, s.message(), MessageIcon::Warning);
        ReloadReceivedRows();
        return;
    }
    model_->clear();
    filterRecords_.clear();
    if (links_.resetMinuteCount)
        links_.resetMinuteCount();
    showCount(0);
    text7_->clear();
    text8_->clear();
    text9_->clear();
    setBody(QString());
}

// Lays out the window in twips from the frame size, at 15 twips per pixel. The list takes 99% of
// the width and 25% of the height. The Subject, From and Date boxes take 50%, 30% and 20% of the
// width, side by side. The body takes 62% of what is left below the list, minus the search row.
// Example: a frame of 640 by 520 px gives W 9600 and H 7800, so the list is 1950 high and the body
// int(5850 * 0.62) - 420 = 3207, less 390 for an attachment bar.
void TyakuForm::LayoutReceivedWindow()
{
    // Outer size in twips, as the layout has always measured it.
    const QRect frame = frameGeometry();
    const int W = frame.width() * 15;
    const int H = frame.height() * 15;
    const int menuHeight = menuBar_->sizeHint().height();
    menuBar_->setGeometry(0, 0, width(), menuHeight);
    client_->setGeometry(0, menuHeight, width(), height() - menuHeight);
    // Pixels are turned back into twips so the status bar's top can be used with the other twip
    // values.
    const int statusTop = (client_->height() - px(kStatusBarHeight)) * 15;
    statusBar1_->setGeometry(0, px(statusTop), client_->width(), px(kStatusBarHeight));

    text6_->setVisible(true);
    command2_->setVisible(true);
    const int listWidth = int(0.99 * W);
    const int listHeight = int(0.25 * H);
    mailListView_->setGeometry(0, px(kListTop), px(listWidth), px(listHeight));
    const int detailTop = listHeight + 940 + kSearchRowHeight;
    picture1_->resize(px(W), picture1_->height());
    const int bodyLeft = 20;
    const int bodyTop = listHeight + 1300 + kSearchRowHeight;
    const int bodyWidth = int(0.99 * W);
    const int w7 = int(0.5 * W), w8 = int(0.3 * W), w9 = int(0.2 * W);
    // Side by side, each box starting where the one before it ends.
    const int x7 = px(bodyLeft - 15), x8 = x7 + px(w7), x9 = x8 + px(w8);
    text7_->setGeometry(x7, px(detailTop), px(w7), text7_->height());
    text8_->setGeometry(x8, px(detailTop), px(w8), text8_->height());
    text9_->setGeometry(x9, px(detailTop), px(w9), text9_->height());
    text6Left_ = command1Left_ + 3380;
    int text6Top = statusTop + 80;
    command1Left_ = 0 + 1880;
    int command1Top = statusTop + 80;
    const int bodyHeight = int((H - listHeight) * 0.62) - kSearchRowHeight;
    // The attachment bar, when the mail has one, takes the top of the body
    // box's place.
    const int barHeight = attachmentsShown_ ? kAttachmentBarHeight : 0;
    if (attachmentBar_)
        attachmentBar_->setGeometry(px(bodyLeft), px(bodyTop), px(bodyWidth), px(kAttachmentBarHeight));
    rtfEd_->setGeometry(px(bodyLeft), px(bodyTop + barHeight), px(bodyWidth), px(bodyHeight - barHeight));
    // When maximized, the copy row is measured from the frame's bottom rather than from the status
    // bar.
    if (isMaximized()) {
        text6Top = H - 1000;
        command1Top = H - 980;
    }
    text6_->move(px(text6Left_), px(text6Top));
    command1_->move(px(command1Left_), px(command1Top));
    // Raised so that the copy controls and the help box are drawn over the status bar and the body
    // box.
    command1_->raise();
    text6_->raise();
    text4_->raise();
}

void TyakuForm::resizeEvent(QResizeEvent *event)
{
    Form::resizeEvent(event);
    LayoutReceivedWindow();
}

void TyakuForm::showEvent(QShowEvent *event)
{
    showStagedBody();
    Form::showEvent(event);
}

// Mouse moves over the detail boxes choose what the copy button copies: the box's text goes into
// the copy box and the button takes that box's colour. Moves over the list or the body turn the
// button grey. The event is always passed on to Form.
bool TyakuForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseMove) {
        // A move over the bare surface lays the window out again.
        if (watched == client_)
            LayoutReceivedWindow();
        const struct {
            QLineEdit *box;
            QColor colour;
        } fields[] = {{text7_, QColor(255, 255, 0)}, {text8_, QColor(0, 0, 255)}, {text9_, QColor(255, 255, 255)}};
        for (const auto &f : fields) {
            if (watched == f.box) {
                text6_->setText(f.box->text());
                setCopyColour(f.colour);
            }
        }
        if (watched == mailListView_->viewport() || watched == rtfEd_->viewport())
            setCopyColour(QColor(128, 128, 128));
    }
    return Form::eventFilter(watched, event);
}

// The lighter face is 30% brighter than the chosen colour.
void TyakuForm::setCopyColour(const QColor &colour)
{
    setButtonFace(command1_, colour, colour.lighter(130));
}

// listedCount_ is what the delete, show and export commands check for an empty list.
void TyakuForm::showCount(int count)
{
    listedCount_ = count;
    text2_->setText(QString::number(count));
}

// The hidden box mirrors the mark: "1" while a row is clicked, empty otherwise.
void TyakuForm::markRowClicked(bool clicked)
{
    rowClicked_ = clicked;
    text5_->setText(clicked ? QStringLiteral("1") : QString());
}

// Uses up the click for a command on the shown mail. Without a click it tells the user and returns
// false, and after one the next command needs a new click.
bool TyakuForm::takeSelection()
{
    if (!rowClicked_) {
        tell(boxes_, nothingSelectedText(), MessageIcon::None);
        return false;
    }
    rtfEd_->setFocus();
    markRowClicked(false);
    return true;
}

QString TyakuForm::headerBlock() const
{
    return QStringLiteral("Subject:  ") + text7_->text() + QStringLiteral("\r\nFrom:  ") + text8_->text() +
           QStringLiteral("\r\nDate:  ") + text9_->text() + QStringLiteral("\r\nBody:  ") + bodyText();
}

QString TyakuForm::bodyText() const
{
    // The box keeps its lines apart with LF; mail and text files use CR LF.
    return lineends::toCrLf(rtfEd_->toPlainText());
}

// An empty subject counts as blank too, since all_of is true over no characters. Example: ". ."
// gives the fixed no-subject name with .txt added.
QString TyakuForm::quickSaveName(const QString &subject)
{
    // A subject of nothing but dots and spaces would make a hidden or empty
    // name.
    const bool blank = std::all_of(subject.cbegin(), subject.cend(), [](QChar c) { return c == u'.' || c.isSpace(); });
    return mail::safeAttachmentName(blank ? QStringLiteral("件名なし") : subject) + QStringLiteral(".txt");
}

// Saves the shown mail's header block as a cp932 text file named after the subject in the
// quick-save folder. An existing file is replaced only after a yes. A folder that cannot be made
// gives an error built from errno.
void TyakuForm::quickSave()
{
    if (!takeSelection())
        return;
    const QString path = kit_.quickSaveFolder + u'/' + quickSaveName(text7_->text());
    if (QFileInfo::exists(path) &&
        boxes_.ask({QStringLiteral("同名のファイルが既に存在します。上書きしますか？ "), QStringLiteral("確認"),
                    MessageIcon::Question, MessageButtons::YesNo}) != MessageAnswer::Yes)
        return;
    const QString block = headerBlock();
    Status s = QDir().mkpath(kit_.quickSaveFolder)
                   ? fileio::writeFileAtomically(path, cp932::encode(block + QStringLiteral("\r\n")))
                   : Status::failure(
                         fileio::errorText(QStringLiteral("フォルダを作成できません。"), kit_.quickSaveFolder, errno));
    if (!s.ok()) {
        tell(boxes_, s.message(), MessageIcon::Warning);
        return;
    }
    // On success the body box shows the saved block.
    setBody(block);
}

// Reads the chosen row's record again so that the current buffer holds its bytes, then exports
// that one mail as an .eml file into a folder the user chooses.
void TyakuForm::exportSelected()
{
    const QModelIndex current = mailListView_->selectionModel()->currentIndex();
    if (listedCount_ == 0 || !current.isValid()) {
        tell(boxes_, nothingSelectedText(), MessageIcon::None);
        return;
    }
    const std::optional<QString> folder = kit_.files.choose(
        {FileDialogKind::Folder, QStringLiteral("エクスポート先のフォルダを選択"), QString(), QString()});
    if (!folder)
        return;
    Status error;
    if (received_.read(recordOfRow(current.row()), &error) != store::ReadResult::Ok) {
        tell(boxes_,
             error.ok() ? QStringLiteral("受信メールを読み込めません。\n%1").arg(received_.path()) : error.message(),
             MessageIcon::Warning);
        return;
    }
    tellExportResult(kit_.mailExport.toEmlFiles(mail::MailExport::one(received_.current().bytes()), *folder), false);
}

// Exports every mail to one mbox file. A chosen name with no suffix gets .mbox added.
void TyakuForm::exportAll()
{
    if (received_.count() == 0) {
        tell(boxes_, QStringLiteral("エクスポートするメールがありません。"), MessageIcon::None);
        return;
    }
    const std::optional<QString> chosen =
        kit_.files.choose({FileDialogKind::Save, QStringLiteral("すべてのメールをエクスポート"),
                           QStringLiteral("mbox (*.mbox)"), QStringLiteral("受信メール.mbox")});
    if (!chosen)
        return;
    QString path = *chosen;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".mbox");
    tellExportResult(kit_.mailExport.toMbox(kit_.mailExport.all(), path), true);
}

// Imports mail from a folder or a file chosen after a yes/no/cancel question. The index build is
// stopped while the record file grows and is restarted after an import, including one that fails
// to begin. The rows and the other windows are refreshed afterwards.
void TyakuForm::importMail()
{
    if (!kit_.newImport)
        return;
    const QString title = QStringLiteral("メールの取り込み");
    const MessageAnswer where = boxes_.ask(
        {QStringLiteral("ほかのメールソフトのメールを受信メールに取り込みます。\n\n"
                        "取り込むメールはフォルダーにありますか？\n"
                        "「はい」: フォルダーを選びます（MH・Maildir・.eml ファイルのフォルダー、"
                        "メールソフトのメールフォルダー）。\n"
                        "「いいえ」: ファイルを選びます（mbox ファイル、Becky! の .bmf ファイル、.eml ファイル）。"),
         title, MessageIcon::Question, MessageButtons::YesNoCancel});
    if (where == MessageAnswer::Cancel)
        return;
    const std::optional<QString> path =
        where == MessageAnswer::Yes
            ? kit_.files.choose(
                  {FileDialogKind::Folder, QStringLiteral("取り込むフォルダを選択"), QString(), QString()})
            : kit_.files.choose({FileDialogKind::Open, QStringLiteral("取り込むファイルを選択"),
                                 QStringLiteral("メールボックス (*.mbox *.mbx *.bmf *.eml);;すべてのファイル (*)"),
                                 QString()});
    if (!path)
        return;
    // The index is not built while the record file grows.
    if (kit_.search)
        kit_.search->cancel();
    std::unique_ptr<mail::MailImport> import = kit_.newImport();
    if (Status s = import->begin(*path); !s.ok()) {
        tell(boxes_, s.message(), MessageIcon::Warning);
        if (kit_.search)
            kit_.search->refresh();
        return;
    }
    QProgressDialog progress(this);
    progress.setObjectName(QStringLiteral("ImportProgress"));
    progress.setWindowTitle(title);
    progress.setCancelButtonText(QStringLiteral("キャンセル"));
    // At least 1, because a range of 0 to 0 would show a busy bar instead of a fraction.
    progress.setRange(0, std::max(1, import->total()));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    auto show = [&] {
        progress.setValue(import->done());
        progress.setLabelText(
            QStringLiteral("メールを取り込んでいます… %1 / %2 通").arg(import->done()).arg(import->total()));
    };
    show();
    // A few messages at a time, the window live between them.
    bool cancelled = false;
    QElapsedTimer shown;
    shown.start();
    // Eight messages per step. The label is updated at most every 50 ms and once at the end, and
    // events run between steps. Cancel counts only while more remains. With a total of 0 the loop
    // never runs and finish is called as not cancelled.
    for (bool more = import->total() > 0; more;) {
        more = import->step(8);
        if (shown.elapsed() >= 50 || !more) {
            show();
            shown.restart();
        }
        QCoreApplication::processEvents();
        if (more && progress.wasCanceled()) {
            cancelled = true;
            break;
        }
    }
    const mail::ImportResult result = import->finish(cancelled);
    progress.close();
    ReloadReceivedRows();
    if (links_.recordsChanged)
        links_.recordsChanged();
    if (kit_.search)
        kit_.search->refresh();
    tellImportResult(result);
}

// Sums up an import: how it ended, then the counts of added, already present and damaged mails. At
// most 20 damaged names are listed; with 25, for example, 20 are listed and a line gives the other
// 5.
void TyakuForm::tellImportResult(const mail::ImportResult &result)
{
    QString text = result.cancelled ? QStringLiteral("メールの取り込みを途中でやめました。")
                   : result.error.isEmpty()
                       ? QStringLiteral("メールを取り込みました。")
                       : QStringLiteral("メールの取り込みを途中で終えました。\n%1").arg(result.error);
    text +=
        QStringLiteral("\n\n追加したメール: %1 通\nすでにあったメール: %2 通\n壊れていて取り込めなかったメール: %3 通")
            .arg(result.added)
            .arg(result.present)
            .arg(result.damaged.size());
    if (!result.damaged.isEmpty()) {
        constexpr int kShown = 20;
        text += QStringLiteral("\n\n") + result.damaged.mid(0, kShown).join(u'\n');
        if (result.damaged.size() > kShown)
            text += QStringLiteral("\nほか %1 通").arg(result.damaged.size() - kShown);
    }
    const bool clean = result.damaged.isEmpty() && result.error.isEmpty();
    tell(boxes_, text, clean ? MessageIcon::Information : MessageIcon::Warning);
}

// Sums up an export. For mbox, a stop means the file was not written. For .eml, a stop after
// failures adds that the rest were not written. Mails built from the record for lack of an
// original are counted separately.
void TyakuForm::tellExportResult(const mail::ExportResult &result, bool mbox)
{
    QString text;
    if (mbox && result.stopped)
        text = QStringLiteral("mbox ファイルを書き出せませんでした。");
    else if (mbox)
        text = QStringLiteral("%1 件のメールを mbox ファイルに書き出しました。").arg(result.written);
    else
        text = QStringLiteral("%1 件のメールを .eml ファイルに書き出しました。").arg(result.written);
    if (result.fromRecord > 0)
        text += QStringLiteral("\nそのうち %1 件は原本がないため、記録から作りました。").arg(result.fromRecord);
    if (!result.failures.isEmpty()) {
        text += QStringLiteral("\n\n書き出せなかったもの（%1 件）:\n").arg(result.failures.size()) +
                result.failures.join(QStringLiteral("\n\n"));
        if (!mbox && result.stopped)
            text += QStringLiteral("\n\n残りのメールは書き出していません。");
    }
    tell(boxes_, text, result.failures.isEmpty() ? MessageIcon::Information : MessageIcon::Warning);
}

// Puts the copy box's text, set by the last hover over a detail box, on the clipboard.
void TyakuForm::copyPreview()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text6_->text());
}

void TyakuForm::registerSender()
{
    if (!takeSelection())
        return;
    if (links_.registerSender)
        links_.registerSender(text8_->text());
}

// Passes the sender, the subject with a reply prefix and the body with CR LF, all trimmed, to the
// link that writes replies.
void TyakuForm::reply()
{
    if (!takeSelection())
        return;
    if (links_.reply)
        links_.reply(trimSpaces(text8_->text()), QStringLiteral("Re:  ") + trimSpaces(text7_->text()),
                     trimSpaces(bodyText()));
}

// position counts from 1, and 0 means no match; either way it becomes lastSearch_ for findNext. A
// match selects the search word's length from position - 1 in the body box.
void TyakuForm::selectMatch(int position)
{
    lastSearch_ = position;
    if (position <= 0)
        return;
    rtfEd_->setFocus();
    QTextCursor c = rtfEd_->textCursor();
    c.setPosition(position - 1);
    c.setPosition(position - 1 + int(text1_->text().size()), QTextCursor::KeepAnchor);
    rtfEd_->setTextCursor(c);
}

// Finds the first case-sensitive match of the search word in the body. With an empty body the
// result is -1, so selectMatch gets 0 and nothing is selected.
void TyakuForm::search()
{
    const QString body = rtfEd_->toPlainText();
    const QString word = text1_->text();
    // An empty search text is found at the start of a text that has any.
    const qsizetype found = body.isEmpty() ? -1 : body.indexOf(word, 0, Qt::CaseSensitive);
    selectMatch(int(found + 1));
}

// Searches on from lastSearch_ (from 1) plus the word's length minus 1, which is the 0-based index
// just after the last match. Example: "abcabc" with "bc" finds 2 first, so the next search starts
// at 3 and finds 5. A start past the body's end gives no match and resets lastSearch_ to 0.
void TyakuForm::findNext()
{
    const QString word = text1_->text();
    if (word.isEmpty()) {
        search();
        return;
    }
    // From the end of the last match (the first characters when there was
    // none); matches never overlap.
    const QString body = rtfEd_->toPlainText();
    const qsizetype from = qsizetype(lastSearch_) + word.size() - 1;
    const qsizetype found = from < body.size() ? body.indexOf(word, from, Qt::CaseSensitive) : -1;
    selectMatch(int(found + 1));
}

} // namespace norvik::reader
