/*
 * Tracks whether the mail typed into a window has changed since it was last remembered, and
 * decides at close whether the window may go. current() snapshots the four fields. remember() or
 * rememberSaved() store that snapshot with a flag that picks the close question's wording.
 * allowClose() asks only when wouldBeLost(), and keep() writes To, Subject and body as a held mail
 * after checking the subject and the work lock.
 */
#include "ui/typedmail.h"

#include "core/cp932.h"
#include "core/dialogs.h"
#include "core/worklock.h"
#include "store/heldmail.h"
#include "ui/attachmentlist.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace norvik::ui {

TypedMail::TypedMail(QLineEdit *to, QLineEdit *subject, QPlainTextEdit *body, const AttachmentList &attachments)
    : to_(to)
    , subject_(subject)
    , body_(body)
    , attachments_(attachments)
{
    remember();
}

TypedMail::Fields TypedMail::current() const
{
    // Attachments count as a change too, although keep() does not save them.
    return {to_->text(), subject_->text(), body_->toPlainText(), attachments_.text()};
}

void TypedMail::remember()
{
    remembered_ = current();
    saved_ = false;
}

void TypedMail::rememberSaved()
{
    remembered_ = current();
    saved_ = true;
}

bool TypedMail::wouldBeLost() const
{
    const Fields now = current();
    // Fields{} has four empty strings, so a window emptied by the user closes without a question
    // even when it held a remembered mail.
    return now != remembered_ && now != Fields{};
}

bool TypedMail::allowClose(MessageBoxes &boxes, const WorkLock &work, store::HeldMail &held) const
{
    if (!wouldBeLost())
        return true;
    // A held mail loaded and then changed is saved as it was loaded; what
    // is not saved is the change.
    QString text = saved_ ? QStringLiteral("変更はまだ保存されていません。\n"
                                           "変更したメールを保留（保存）して後で送信しますか？")
                          : QStringLiteral("作成中のメールはまだ送信も保存もされていません。\n"
                                           "保留（保存）して後で送信しますか？");
    // Attachments would be dropped by keep(), so the question says so whenever any are listed.
    if (!attachments_.text().isEmpty())
        text += QStringLiteral("\n（添付ファイルの指定は保留されません。）");
    // The three captions relabel Yes, No and Cancel in that order. Any answer other than Yes or
    // No, the close box included, keeps the window open.
    const MessageAnswer answer =
        boxes.ask({text,
                   QStringLiteral("確認"),
                   MessageIcon::Question,
                   MessageButtons::YesNoCancel,
                   {QStringLiteral("保留して閉じる"), QStringLiteral("破棄して閉じる"), QStringLiteral("戻る")}});
    switch (answer) {
    case MessageAnswer::Yes:
        return keep(boxes, work, held);
    case MessageAnswer::No:
        return true;
    default:
        return false;
    }
}

bool TypedMail::keep(MessageBoxes &boxes, const WorkLock &work, store::HeldMail &held) const
{
    // The trimmed subject is both checked and saved, so a subject of spaces only counts as empty.
    const QString subject = trimSpaces(subject_->text());
    if (subject.isEmpty()) {
        boxes.ask({QStringLiteral("件名が空白です。保存出来ません。"), programTitle(), MessageIcon::Information,
                   MessageButtons::Ok});
        return false;
    }
    // refuseWhileBusy() returning true means other mail work holds the lock; the window then stays
    // open and nothing is written.
    if (refuseWhileBusy(work, boxes))
        return false;
    const Status s = held.save({to_->text(), subject, body_->toPlainText()});
    if (!s.ok()) {
        // The window stays with what was typed.
        boxes.ask({s.message(), programTitle(), MessageIcon::Warning, MessageButtons::Ok});
        return false;
    }
    return true;
}

} // namespace norvik::ui
