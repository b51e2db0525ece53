/*
 * Fills one list with either the address book's names or the held mails' subjects, and keeps in
 * rowRecords_ the record number behind each row so that a press maps back to a record. mode_
 * records which file the rows came from. pressRow uses it either to copy that record's address
 * into To or to hand the record number to the window through links_. The two group options switch
 * between sending to the To text and sending to every address record, and they recolour the list
 * and lock To to match.
 */
#include "ui/addresspanel.h"

#include "core/cp932.h"
#include "core/dialogs.h"
#include "store/heldmail.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include <cstring>

namespace norvik::ui {

namespace {

const QColor kWhite(255, 255, 255);
const QColor kGroupList(0, 128, 0);
const QColor kGroupTo(213, 239, 255);
const QColor kHeldList(206, 240, 244);

} // namespace

AddressPanel::AddressPanel(const Controls &controls, store::AddressFile &addresses, store::HeldMail &held,
                           MessageBoxes &boxes, Links links, QObject *parent)
    : QObject(parent)
    , c_(controls)
    , addresses_(addresses)
    , held_(held)
    , boxes_(boxes)
    , links_(std::move(links))
{
    connect(c_.list, &QListWidget::pressed, this, [this](const QModelIndex &index) { pressRow(index.row()); });
    connect(c_.groupOn, &QRadioButton::clicked, this, &AddressPanel::groupSendingOn);
    connect(c_.groupOff, &QRadioButton::clicked, this, &AddressPanel::groupSendingOff);
}

void AddressPanel::load()
{
    setListBackground(kWhite);
    setToGroupLook(false);
    c_.list->setEnabled(true);
    c_.groupOn->setEnabled(true);
    listAddresses();
}

void AddressPanel::listAddresses()
{
    c_.list->clear();
    setListBackground(kWhite);
    rowRecords_.clear();
    mode_ = Mode::Addresses;
    QStringList rows;
    // When create() fails, nothing is scanned, the list stays empty and the count shows 0.
    if (Status s = addresses_.create(); !s.ok()) {
        tell(boxes_, s.message(), MessageIcon::Warning);
    } else {
        // One pass over the file; the buffer ends on the last record, as if
        // every record had been read into it in turn.
        store::AddressRecord r;
        const Status scanned = addresses_.scan([&](int n, QByteArrayView bytes) {
            // Each record's bytes are copied over the one reused record so that name() decodes
            // them through cp932. The row shows what TextBeforeNul gives of that name.
            std::memcpy(r.data(), bytes.data(), size_t(bytes.size()));
            rows << TextBeforeNul(r.name());
            rowRecords_.push_back(n);
            return true;
        });
        if (!scanned.ok())
            tell(boxes_, scanned.message(), MessageIcon::Warning);
        // The result of this read is ignored.
        if (!rowRecords_.empty())
            (void)addresses_.read(rowRecords_.back());
    }
    c_.list->addItems(rows);
    c_.count->setText(QString::number(rows.size()));
}

void AddressPanel::listHeldMail()
{
    c_.list->clear();
    setListBackground(kHeldList);
    rowRecords_.clear();
    mode_ = Mode::HeldMail;
    QStringList rows;
    if (Status s = held_.subjects(rows); !s.ok())
        tell(boxes_, s.message(), MessageIcon::Warning);
    // Held mails are numbered from 1 in list order, so row 0 stands for record 1.
    for (int i = 0; i < int(rows.size()); ++i)
        rowRecords_.push_back(i + 1);
    c_.list->addItems(rows);
    c_.count->setText(QString::number(rows.size()));
}

int AddressPanel::record(int row) const
{
    // Rows out of range, including -1 when nothing is current, give 0, which pressRow treats as
    // nothing selected.
    return row >= 0 && row < int(rowRecords_.size()) ? rowRecords_[size_t(row)] : 0;
}

int AddressPanel::currentRecord() const
{
    return record(c_.list->currentRow());
}

void AddressPanel::pressRow(int row)
{
    // This is set even for an empty press, so rowPressed() reports any press until forgetPress().
    rowPressed_ = true;
    if (record(row) == 0) {
        tell(boxes_, nothingSelectedText(), MessageIcon::Warning);
        c_.list->setFocus();
        return;
    }
    if (mode_ == Mode::HeldMail) {
        if (links_.heldPressed)
            links_.heldPressed(record(row));
        return;
    }
    takeAddress(row);
}

void AddressPanel::takeAddress(int row)
{
    Status error;
    // The read leaves the record in the file's buffer. On Ok the address is cut to kToLimit
    // characters before trimming: a 30-character address padded to 90 becomes 30 characters plus
    // 30 spaces, and then 30 characters.
    switch (addresses_.read(record(row), &error)) {
    case store::ReadResult::Ok:
        c_.to->setText(trimSpaces(addresses_.buffer().address().left(kToLimit)));
        c_.to->setCursorPosition(0);
        return;
    // EndOfFile means the row's record is gone, so the list is rebuilt from the file after the
    // user is told.
    case store::ReadResult::EndOfFile:
        tell(boxes_,
             QStringLiteral("この項目はアドレス帳のファイルにもうありません。一覧を読み込み直します。\n%1")
                 .arg(addresses_.path()),
             MessageIcon::Warning);
        listAddresses();
        return;
    case store::ReadResult::Failed:
        tell(boxes_, error.message(), MessageIcon::Warning);
        return;
    }
}

bool AddressPanel::groupSending() const
{
    return c_.groupOn->isChecked();
}

void AddressPanel::groupSendingOn()
{
    c_.groupOn->setChecked(true);
    c_.to->clear();
    setToGroupLook(true);
    setListBackground(kGroupList);
    // Yes keeps group sending on. Any other answer undoes the colours, reopens To and unchecks
    // both options.
    const MessageAnswer answer = boxes_.ask(
        {QStringLiteral("アドレス帳に登録しているメールアドレスすべてに同様の件名、本文で送信します。\r\n\r\n"
                        "件名、本文入力完了後、送信ボタンをクリックして下さい。"),
         QStringLiteral("確認"), MessageIcon::Question, MessageButtons::YesNo});
    if (answer == MessageAnswer::Yes)
        return;
    setListBackground(kWhite);
    setToGroupLook(false);
    clearGroupChoice();
}

void AddressPanel::groupSendingOff()
{
    c_.to->clear();
    setListBackground(kWhite);
    setToGroupLook(false);
}

void AddressPanel::clearGroupChoice()
{
    // Radio buttons that exclude each other can not both be unchecked.
    c_.groupOn->setAutoExclusive(false);
    c_.groupOn->setChecked(false);
    c_.groupOn->setAutoExclusive(true);
}

void AddressPanel::whiten()
{
    setListBackground(kWhite);
}

Status AddressPanel::recipients(QStringList &shown, QStringList &recipients) const
{
    // With group sending on, groupRecipients fills both lists from the address file. Otherwise
    // `shown` is emptied and the To text goes out as typed, even when it is empty.
    if (groupSending())
        return store::groupRecipients(addresses_, shown, recipients);
    shown.clear();
    recipients = QStringList{c_.to->text()};
    return {};
}

void AddressPanel::pasteIntoTo()
{
    c_.to->insert(trimSpaces(QGuiApplication::clipboard()->text()));
}

void AddressPanel::setListBackground(const QColor &colour)
{
    // Only the Base role changes, so the list's other palette colours stay.
    QPalette pal = c_.list->palette();
    pal.setColor(QPalette::Base, colour);
    c_.list->setPalette(pal);
}

void AddressPanel::setToGroupLook(bool group)
{
    // To is disabled while group sending is on, since recipients() then ignores its text.
    c_.to->setEnabled(!group);
    // The text box kit sets a style sheet; the colour goes with it.
    c_.to->setStyleSheet(QStringLiteral("QLineEdit { padding: 0px 1px; background-color: %1; }")
                             .arg((group ? kGroupTo : kWhite).name()));
}

} // namespace norvik::ui
