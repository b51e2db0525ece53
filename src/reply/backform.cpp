/*
 * The reply window: it lays its controls out at designed twips positions, takes a To, Subject and
 * Body through fill(), and can paste the received mail's body below the clipboard text. It sends
 * through the outbox and closes once every recipient is sent. TypedMail watches the three boxes
 * and the AttachmentList, and its allowClose() decides an ordinary close. The AttachmentList
 * drives the attachment box, its three buttons and the file list. sending_ stops a second send and
 * turns a close during a send into an abort; discardOnClose_ lets the window close after a send,
 * or from the stop button, without TypedMail's check.
 */
#include "reply/backform.h"

#include "core/cp932.h"
#include "core/dialogs.h"
#include "mail/inbox.h"
#include "mail/outbox.h"
#include "store/recordfile.h"
#include "ui/artwork.h"
#include "ui/attachmentlist.h"
#include "ui/formkit.h"
#include "ui/typedmail.h"

#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <algorithm>

namespace norvik {

using namespace ui;

namespace {

// The client area as designed, in twips.
constexpr int kClientWidth = 6765;
constexpr int kClientHeight = 5655;
constexpr int kStatusBarHeight = 375;
constexpr int kBodyTop = 1680;

// A row caption on its grey strip.
void rowCaption(QWidget *parent, const QString &name, const QString &text, int y)
{
    // Each strip is 1095 twips wide at the left edge, so it runs 15 twips under the boxes that
    // start at 1080.
    QLabel *strip = label(parent, name, text, 0, y, 1095, 300);
    setBackgroundColour(strip, QColor(224, 224, 224));
    strip->setIndent(px(120));
    strip->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

} // namespace

BackForm::BackForm(mail::Outbox &outbox, const mail::Inbox &received, store::MailFile &held, WorkLock &work,
                   MessageBoxes &boxes, FileDialogs &files)
    : Form(QStringLiteral("BackForm"), QStringLiteral("返事を書く"), Qt::Window)
    , outbox_(outbox)
    , received_(received)
    , held_(held)
    , work_(work)
    , boxes_(boxes)
{
    command2_ = faceButton(this, QStringLiteral("Command2"), QStringLiteral("    送信"), 120, 120, 1335, 375,
                           QColor(128, 128, 255));
    command3_ = faceButton(this, QStringLiteral("Command3"), QStringLiteral("     送信中止"), 1680, 120, 1335, 375,
                           QColor(255, 0, 0));
    command4_ = faceButton(this, QStringLiteral("Command4"), QStringLiteral("     本文に貼付"), 3240, 120, 1335, 375,
                           QColor(0, 192, 0));
    iconBox(this, QStringLiteral("✉"), QColor(40, 40, 180),
            {QStringLiteral("Picture12"), twips(120, 150, 315, 315), true});
    iconBox(this, QStringLiteral("×"), QColor(180, 0, 0),
            {QStringLiteral("Picture9"), twips(1680, 150, 315, 315), true});
    iconBox(this, QStringLiteral("貼"), QColor(0, 120, 0),
            {QStringLiteral("Picture3"), twips(3240, 150, 315, 315), true});

    rowCaption(this, QStringLiteral("Label2_3"), QStringLiteral("宛先"), 600);
    rowCaption(this, QStringLiteral("Label2_0"), QStringLiteral("題名"), 960);
    rowCaption(this, QStringLiteral("Label2_1"), QStringLiteral("添付File"), 1320);
    toText_ = textBox(this, QStringLiteral("ToText"), 1080, 600, 5295, 300);
    subjectText_ = textBox(this, QStringLiteral("SubjectText"), 1080, 960, 5295, 300);
    attachText_ = textBox(this, QStringLiteral("AttachText"), 1080, 1320, 2800, 300);
    attachCommand_ = faceButton(this, QStringLiteral("AttachCommand"), QStringLiteral("添付"), 3960, 1320, 792, 300,
                                QColor(224, 224, 224));
    command9_ = faceButton(this, QStringLiteral("Command9"), QStringLiteral("追加"), 4755, 1320, 855, 300,
                           QColor(192, 192, 192));
    command10_ = faceButton(this, QStringLiteral("Command10"), QStringLiteral("取り消し"), 5595, 1320, 855, 300,
                            QColor(255, 0, 0));

    bodyText_ = new QPlainTextEdit(this);
    place(bodyText_, QStringLiteral("BodyText"), 0, kBodyTop, 7215, 3975);
    QPalette pal = bodyText_->palette();
    pal.setColor(QPalette::Base, QColor(192, 255, 192));
    bodyText_->setPalette(pal);
    QFont bodyFont(QStringLiteral("ＭＳ Ｐゴシック"));
    bodyFont.setPixelSize(12); // 9 point
    bodyText_->setFont(bodyFont);

    // The file names lie over the attachment box and the body while shown.
    list2_ = new QListWidget(this);
    place(list2_, QStringLiteral("List2"), 1080, 1320, 2895, 1860);

    statusBar1_ = new QStatusBar(this);
    statusBar1_->setObjectName(QStringLiteral("StatusBar1"));
    statusBar1_->setSizeGripEnabled(false);

    // The attachment list owns the add, append and remove behaviour of these five controls;
    // TypedMail below reads it, so it must exist first.
    attachments_ = new AttachmentList({attachCommand_, command9_, command10_, attachText_, list2_}, files, boxes, this);

    connect(command2_, &QPushButton::clicked, this, &BackForm::send);
    connect(command3_, &QPushButton::clicked, this, &BackForm::closeWithoutQuestion);
    connect(command4_, &QPushButton::clicked, this, &BackForm::pasteIntoBody);

    nameControls();
    // The designed client size, before the attachment box is set back to its width and TypedMail
    // is built.
    resize(px(kClientWidth), px(kClientHeight));
    // Load: the attachment box at its designed width, the list hidden (the
    // attachment list's own load).
    attachText_->resize(px(2800), attachText_->height());
    // Built last, once all three boxes and the attachment list exist.
    typed_ = std::make_unique<TypedMail>(toText_, subjectText_, bodyText_, *attachments_);
}

BackForm::~BackForm() = default;

void BackForm::nameControls()
{
    // The row captions name their boxes; Tab goes in reading order, the
    // file list (shown over the rows below the attachment row) before the
    // body.
    nameBy(findChild<QLabel *>(QStringLiteral("Label2_3")), toText_);
    nameBy(findChild<QLabel *>(QStringLiteral("Label2_0")), subjectText_);
    nameBy(findChild<QLabel *>(QStringLiteral("Label2_1")), attachText_);
    bodyText_->setAccessibleName(QStringLiteral("本文"));
    list2_->setAccessibleName(QStringLiteral("添付ファイル一覧"));
    // Tab leaves the body as it leaves any other box.
    bodyText_->setTabChangesFocus(true);
    setTabOrder({command2_, command3_, command4_, toText_, subjectText_, attachText_, attachCommand_, command9_,
                 command10_, list2_, bodyText_});
}

void BackForm::fill(const QString &to, const QString &subject, const QString &body)
{
    toText_->setText(to);
    // Cursor at 0 so a long address or subject shows from its start.
    toText_->setCursorPosition(0);
    subjectText_->setText(subject);
    subjectText_->setCursorPosition(0);
    bodyText_->setPlainText(body);
    // Called after all three boxes are set, so TypedMail's remembered state is the filled reply.
    typed_->remember();
}

void BackForm::replaceBodySelection(const QString &text)
{
    // Replaces the body box's selection, or inserts at its cursor when nothing is selected.
    bodyText_->insertPlainText(text);
}

void BackForm::layOut(int outerWidth, int outerHeight)
{
    const int W = outerWidth;
    const int H = outerHeight;
    // Pixels times 15 gives the client size in the twips the layout counts in.
    const int clientWidth = width() * 15;
    const int clientHeight = height() * 15;
    statusBar1_->setGeometry(0, height() - px(kStatusBarHeight), width(), px(kStatusBarHeight));

    // The body keeps inside the client area, above the status bar: the outer
    // size also counts the frame and the title bar.
    const int bodyWidth = std::min(qRound(W * 0.99), clientWidth);
    // The body may reach at most 5655 - 375 - 1680 = 3600 twips at the designed size; an outer
    // height of 6000 gives 4440, cut to 3600. The max with 0 keeps a very small window from giving
    // a negative height.
    const int bodyHeight = std::max(0, std::min(qRound(H * 0.74), clientHeight - kStatusBarHeight - kBodyTop));
    bodyText_->resize(px(bodyWidth), px(bodyHeight));
    const int fieldWidth = qRound(W * 0.7);
    toText_->resize(px(fieldWidth), toText_->height());
    subjectText_->resize(px(fieldWidth), subjectText_->height());
    const int attachWidth = qRound(W * 0.4);
    attachText_->resize(px(attachWidth), attachText_->height());
    // The three buttons follow the attachment box's right edge: an outer width of 6900 gives a
    // 2760-twip box and the attach button at 4000.
    attachCommand_->move(px(attachWidth + 1240), attachCommand_->y());
    command9_->move(px(attachWidth + 2060), command9_->y());
    command10_->move(px(attachWidth + 2940), command10_->y());
}

void BackForm::resizeEvent(QResizeEvent *event)
{
    Form::resizeEvent(event);
    const QRect frame = frameGeometry();
    layOut(frame.width() * 15, frame.height() * 15);
}

void BackForm::pasteIntoBody()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The line breaks as designed: CR LF three times and one more CR (a
    // break of its own in the box).
    const QString received = trimSpaces(received_.current().body());
    // The clipboard text, four line breaks, then the received body without its surrounding spaces.
    bodyText_->setPlainText(clipboard->text() + QStringLiteral("\n\n\n\n") + received);
    clipboard->clear();
    // The round trip puts the box's own text on the clipboard, so the body ends as the box gives
    // it back, trimmed; the clipboard keeps the untrimmed text.
    clipboard->setText(bodyText_->toPlainText());
    bodyText_->setPlainText(trimSpaces(clipboard->text()));
}

void BackForm::send()
{
    // A second click while a send is still under way returns at once.
    if (sending_)
        return;
    sending_ = true;
    // The wait cursor is restored before any message box shows.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const mail::SendReport report =
        outbox_.send(toText_->text(), {subjectText_->text(), bodyText_->toPlainText(), attachments_->text()});
    QApplication::restoreOverrideCursor();
    sending_ = false;
    // Busy: the send never started, and its reason is shown as information.
    if (report.busy) {
        tell(boxes_, report.notStarted.message(), MessageIcon::Information);
        return;
    }
    if (!report.allSent()) {
        // Everything stays as it was: the reply can be sent again.
        const Status &why = report.failed.isEmpty() ? report.notStarted : report.failed.first().status;
        boxes_.ask({why.message(), QStringLiteral("送信エラー"), MessageIcon::None, MessageButtons::Ok});
        return;
    }
    // Every recipient was sent, so the window closes without the unsent-reply check.
    closeWithoutQuestion();
}

void BackForm::closeWithoutQuestion()
{
    // Set only around this close() so that closing() skips TypedMail's check; a close by the user
    // afterwards is checked again.
    discardOnClose_ = true;
    close();
    discardOnClose_ = false;
}

bool BackForm::closing()
{
    if (sending_) {
        // Closed while the server is waited for: the send is broken off and
        // reports so; the reply stays.
        outbox_.abort();
        // False keeps the window open; the send is aborted instead.
        return false;
    }
    // Otherwise TypedMail decides with the message boxes, the work lock and the held-mail file;
    // false keeps the window and its text.
    if (!discardOnClose_ && !typed_->allowClose(boxes_, work_, held_))
        return false;
    // The body is emptied only once the close is allowed.
    bodyText_->clear();
    return true;
}

} // namespace norvik
