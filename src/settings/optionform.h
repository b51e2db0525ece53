#pragma once

#include "ui/form.h"

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace norvik {

class MessageBoxes;
struct ServerSettings;
namespace mail {
class TrustStore;
}

// The server dialog: SMTP server, POP3 server, own address and the APOP
// choice, saved in the server-settings file. Stays above other windows.
// When the user has agreed to send the password unencrypted to the POP3 or
// SMTP server, a check box below the buttons says so; clearing it and
// pressing 設定 takes the consent back.
class OptionForm : public ui::Form {
    Q_OBJECT
public:
    // `apply` puts new settings in force for the run.
    OptionForm(const ServerSettings &current, QString settingsFile, MessageBoxes &boxes, mail::TrustStore &trust,
               std::function<void(const ServerSettings &)> apply);

    QCheckBox *clearTextBox() const { return plainCheck_; } // PlainCheck

private:
    void accept();

    QString settingsFile_;
    MessageBoxes &boxes_;
    mail::TrustStore &trust_;
    std::function<void(const ServerSettings &)> apply_;
    QLineEdit *smtpText_;
    QLineEdit *pop3Text_;
    QLineEdit *mailText_;
    QCheckBox *apopCheck_;
    QPushButton *okCommand_;
    QPushButton *cancelCommand_;
    QCheckBox *plainCheck_;
    QString consentPop3_, consentSmtp_; // the servers the consent was given for, as loaded
};

} // namespace norvik
