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
// box is checked.
class IdPassForm : public ui::Form {
    Q_OBJECT
public:
    IdPassForm(mail::AccountStore &accounts, MessageBoxes &boxes);

    // The ID and password boxes (a mail check fills them).
    void setBoxes(const QString &id, const QString &password);
    QString idText() const;
    QString passwordText() const;

private:
    void accept();

    mail::AccountStore &accounts_;
    MessageBoxes &boxes_;
    QLineEdit *idText_;
    QLineEdit *passText_;
    QCheckBox *check1_;
    QPushButton *okCommand_;
    QPushButton *cancelCommand_;
};

} // namespace norvik
