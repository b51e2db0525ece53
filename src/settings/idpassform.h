#pragma once

#include "ui/form.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace norvik {

class MessageBoxes;
namespace mail {
class AccountStore;
}

// The account dialog: POP3 account ID and password, stored when the save
// box is checked. Without a saved ID, the ID box starts with
// `suggestedId` (the user name the provider of the own address wants).
class IdPassForm : public ui::Form {
    Q_OBJECT
public:
    IdPassForm(mail::AccountStore &accounts, MessageBoxes &boxes, QString suggestedId = {});

    // The ID and password boxes (a mail check fills them).
    void setBoxes(const QString &id, const QString &password);
    QString idText() const;
    QString passwordText() const;

private:
    void accept();

    mail::AccountStore &accounts_;
    MessageBoxes &boxes_;
    QString suggestedId_;
    QLineEdit *idText_;
    QLineEdit *passText_;
    QCheckBox *check1_;
    QPushButton *okCommand_;
    QPushButton *cancelCommand_;
};

} // namespace norvik
