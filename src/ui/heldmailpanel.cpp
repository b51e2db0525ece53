/*
 * Drives the held-mail buttons of a mail-writing window, and the constructor wires each button to
 * its slot. toggle shows or hides the button box by the parity of a click counter shared by
 * reference with the rest of the program. save checks the subject, asks, waits for the work lock
 * and appends the letter; only on success does it list the held mails through recall and empty the
 * boxes. load fills the boxes from record n and reports a missing record or a read failure. remove
 * deletes the pressed row's record only while the address panel lists held mail.
 */
#include "ui/heldmailpanel.h"

#include "core/cp932.h"
#include "core/worklock.h"
#include "store/heldmail.h"
#include "ui/addresspanel.h"
#include "ui/formkit.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

namespace norvik::ui {

namespace {

const QColor kYellow(255, 255, 0);
const QString kHeldCaption = QStringLiteral("　アドレス呼出");
const QString kDraftCaption = QStringLiteral("下書き");

} // namespace

// Selecting the whole document and inserting within one edit block keeps the replacement as a
// single undo step, whereas setPlainText would clear the undo history.
void replaceAllText(QPlainTextEdit *box, const QString &text)
{
    QTextCursor cursor(box->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    box->setTextCursor(cursor);
}

HeldMailPanel::HeldMailPanel(const Controls &controls, AddressPanel &panel, store::HeldMail &held, WorkLock &work,
                             MessageBoxes &boxes, int &toggleClicks, Links links, QObject *parent)
    : QObject(parent)
    , c_(controls)
    , panel_(panel)
    , held_(held)
    , work_(work)
    , boxes_(boxes)
    , toggleClicks_(toggleClicks)
    , links_(std::move(links))
{
    connect(c_.toggle, &QPushButton::clicked, this, &HeldMailPanel::toggle);
    connect(c_.save, &QPushButton::clicked, this, &HeldMailPanel::save);
    connect(c_.recall, &QPushButton::clicked, this, &HeldMailPanel::recall);
    connect(c_.remove, &QPushButton::clicked, this, &HeldMailPanel::remove);
}

void HeldMailPanel::toggle()
{
    // After the first click the counter is only 0 or 1: 0 shows the box and becomes 1, and 1 hides
    // it and becomes 0.
    int &clicks = toggleClicks_;
    if (clicks % 2 == 0) {
        c_.box->show();
        c_.box->raise();
        c_.toggle->setText(kHeldCaption);
    } else {
        c_.box->hide();
        c_.toggle->setText(kDraftCaption);
        links_.widen();
        panel_.listAddresses();
    }
    clicks = (clicks + 1) % 2;
}

void HeldMailPanel::recall()
{
    panel_.forgetPress();
    links_.widen();
    panel_.listHeldMail();
    c_.toggle->setText(kHeldCaption);
    // toggle only changes the caption, so this yellow face stays through later toggles.
    setButtonFace(c_.toggle, kYellow, kYellow.lighter(130));
}

void HeldMailPanel::save()
{
    panel_.forgetPress();
    // A subject of spaces alone counts as empty, so nothing is asked or written.
    const QString subject = trimSpaces(c_.subject->text());
    if (subject.isEmpty()) {
        tell(boxes_, QStringLiteral("件名が空白です。保存出来ません。"), MessageIcon::Information);
        return;
    }
    if (boxes_.ask({QStringLiteral("作成したメールを保留し（保存）後で送信しますか？ 保存後、内容をクリアします。"),
                    QStringLiteral("確認"), MessageIcon::Question, MessageButtons::YesNo}) != MessageAnswer::Yes)
        return;
    // The lock is tested after the question is answered, so it reflects the moment of writing.
    if (refuseWhileBusy(work_, boxes_))
        return;
    if (Status s = held_.save({c_.to->text(), subject, c_.body->toPlainText()}); !s.ok()) {
        // Nothing is lost: the boxes keep what was typed.
        tell(boxes_, s.message(), MessageIcon::Warning);
        return;
    }
    // The list is refreshed with the new letter before the boxes are emptied.
    recall();
    c_.to->clear();
    c_.subject->clear();
    replaceAllText(c_.body, QString());
}

void HeldMailPanel::load(int n)
{
    Status error;
    store::HeldLetter letter;
    switch (held_.load(n, letter, &error)) {
    case store::ReadResult::Ok:
        c_.to->setText(letter.to);
        // Cursor at 0 makes a long address or subject show from its start.
        c_.to->setCursorPosition(0);
        c_.subject->setText(letter.subject);
        c_.subject->setCursorPosition(0);
        replaceAllText(c_.body, letter.body);
        // The held mail is in its file: closing now loses nothing.
        links_.loaded();
        return;
    // Record n is no longer in the file, so the list is reloaded to match it.
    case store::ReadResult::EndOfFile:
        tell(boxes_,
             QStringLiteral("この保存メールはファイルにもうありません。一覧を読み込み直します。\n%1").arg(held_.path()),
             MessageIcon::Warning);
        panel_.listHeldMail();
        return;
    case store::ReadResult::Failed:
        tell(boxes_, error.message(), MessageIcon::Warning);
        return;
    }
}

void HeldMailPanel::remove()
{
    if (panel_.mode() == AddressPanel::Mode::HeldMail) {
        const int n = panel_.currentRecord();
        // A row that is not pressed, or record number 0, counts as nothing selected.
        if (!panel_.rowPressed() || n == 0) {
            tell(boxes_, nothingSelectedText(), MessageIcon::None);
            return;
        }
        const bool yes = confirmDeleteSelected(boxes_);
        // The body takes focus first, so after No the emptied body has focus and its undo step is
        // at hand.
        c_.body->setFocus();
        panel_.forgetPress();
        if (!yes) {
            // The body (the held mail shown) goes; Ctrl+Z brings it back.
            replaceAllText(c_.body, QString());
            return;
        }
        if (refuseWhileBusy(work_, boxes_))
            return;
        if (Status s = held_.remove(n); !s.ok()) {
            // On failure the list is reloaded and the boxes keep their text.
            tell(boxes_, s.message() + QStringLiteral("\n\n保存メールは削除されていません。"), MessageIcon::Warning);
            panel_.listHeldMail();
            return;
        }
        c_.to->clear();
        c_.subject->clear();
        replaceAllText(c_.body, QString());
        panel_.listHeldMail();
    }
    // Outside held-mail mode only these two steps run.
    panel_.forgetPress();
    c_.toggle->setText(kHeldCaption);
}

} // namespace norvik::ui
