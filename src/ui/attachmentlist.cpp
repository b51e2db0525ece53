/*
 * Drives the attachment controls. The first-file button replaces the comma-joined path text, the
 * add button appends to it, and cancel empties both the text and the list, which shows file names
 * in the same order. Each pick goes through choose(), which treats an empty path as a cancelled
 * dialog. A path containing a comma is refused, so splitting the text stays unambiguous. An
 * optional toggle hides and shows the list, using a click count it reaches through a pointer.
 */
#include "ui/attachmentlist.h"

#include "core/dialogs.h"
#include "ui/formkit.h"

#include <QFileInfo>
#include <QListWidget>

namespace norvik::ui {

AttachmentList::AttachmentList(const Controls &controls, FileDialogs &files, MessageBoxes &boxes, QObject *parent)
    : QObject(parent)
    , c_(controls)
    , files_(files)
    , boxes_(boxes)
{
    connect(c_.first, &QPushButton::clicked, this, &AttachmentList::pickFirst);
    connect(c_.add, &QPushButton::clicked, this, &AttachmentList::addFile);
    connect(c_.cancel, &QPushButton::clicked, this, &AttachmentList::cancel);
    // This runs load() so that the controls are in their load state before the window makes any
    // call.
    load();
}

void AttachmentList::setListToggle(QPushButton *toggle, int &listClicks)
{
    toggle_ = toggle;
    listClicks_ = &listClicks;
    connect(toggle_, &QPushButton::clicked, this, &AttachmentList::toggleList);
}

void AttachmentList::load()
{
    c_.first->setEnabled(true);
    c_.add->setEnabled(true);
    c_.cancel->setEnabled(true);
    c_.text->clear();
    c_.list->clear();
    c_.list->hide();
}

QString AttachmentList::fileTitle(const QString &path)
{
    return QFileInfo(path).fileName();
}

std::optional<QString> AttachmentList::choose()
{
    // An open dialog without title or filter, no read-only check box.
    std::optional<QString> chosen = files_.choose({FileDialogKind::Open, QString(), QString(), QString()});
    // An empty path counts as a cancelled dialog, the same as nullopt.
    if (chosen && chosen->isEmpty())
        return std::nullopt;
    return chosen;
}

void AttachmentList::pickFirst()
{
    // add is enabled even when the dialog is then cancelled.
    c_.add->setEnabled(true);
    if (const std::optional<QString> chosen = choose()) {
        if (chosen->contains(u',')) {
            refuse(*chosen);
            return; // the first-file button stays: the user picks another
        }
        c_.text->setText(*chosen);
        c_.list->addItem(fileTitle(*chosen));
    }
    // first is disabled after a pick and after a cancelled dialog alike; only the comma refusal
    // returns before this line.
    c_.first->setEnabled(false);
}

void AttachmentList::addFile()
{
    c_.list->show();
    // add needs a path already in the text; with none, it only shows the list.
    if (c_.text->text().isEmpty())
        return;
    const std::optional<QString> chosen = choose();
    if (!chosen)
        return;
    if (chosen->contains(u',')) {
        refuse(*chosen);
        return;
    }
    // For example, the text "C:\a.txt" with "C:\b.txt" picked becomes "C:\a.txt,C:\b.txt".
    c_.text->setText(c_.text->text() + u',' + *chosen);
    c_.list->addItem(fileTitle(*chosen));
}

void AttachmentList::cancel()
{
    c_.text->clear();
    c_.list->clear();
    c_.list->hide();
    c_.add->setEnabled(false);
    c_.cancel->setEnabled(false);
    c_.first->setEnabled(true);
}

void AttachmentList::toggleList()
{
    // This does nothing until setListToggle has given both a button and a counter.
    if (!toggle_ || !listClicks_)
        return;
    // An even count hides the list and turns the button yellow; an odd count shows the list and
    // turns the button grey.
    if (*listClicks_ % 2 == 0) {
        setButtonFace(toggle_, QColor(255, 255, 0), QColor(255, 255, 160));
        toggle_->setText(QStringLiteral("非表示"));
        c_.list->hide();
    } else {
        setButtonFace(toggle_, QColor(192, 192, 192), QColor(230, 230, 230));
        toggle_->setText(QStringLiteral("表示"));
        c_.list->show();
    }
    // Only the parity counts: it flips without ever running over.
    *listClicks_ = (*listClicks_ + 1) % 2;
}

void AttachmentList::prepareSend()
{
    c_.add->setEnabled(false);
    c_.list->hide();
    c_.first->setEnabled(true);
}

QString AttachmentList::text() const
{
    return c_.text->text();
}

QStringList AttachmentList::titles() const
{
    QStringList out;
    // The items hold file names only; the full paths are in the text.
    for (int i = 0; i < c_.list->count(); ++i)
        out << c_.list->item(i)->text();
    return out;
}

void AttachmentList::refuse(const QString &path)
{
    boxes_.ask({QStringLiteral("名前にカンマ（,）を含むファイルは添付できません（添付ファイルはカンマで区切って"
                               "並べるため、名前の途中で分かれてしまいます）。\nファイル名やフォルダ名からカンマを"
                               "取り除いてから、もう一度選んでください。\n%1")
                    .arg(path),
                programTitle(), MessageIcon::Warning, MessageButtons::Ok});
}

} // namespace norvik::ui
