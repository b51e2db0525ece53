#pragma once

#include "core/status.h"
#include "ui/form.h"

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace norvik {

class MessageBoxes;
class OptionStore;
struct ServerSettings;
namespace mail {
class SrvResolver;
class TrustStore;
struct MailServers;
} // namespace mail

// The server dialog: SMTP server, POP3 server, own address and the APOP
// choice, saved in the server-settings file. Stays above other windows.
// When the user has agreed to send the password unencrypted to the POP3 or
// SMTP server, a check box below the buttons says so; clearing it and
// pressing 設定 takes the consent back.
// Typing the address fills in the servers and the sign-in method of a known
// provider, or those the address's domain publishes in DNS, into the boxes
// that are empty or still hold what was filled in before; a note says what
// was found and which user name to use. The sign-in method is an option of
// the settings file (SIGNIN).
class OptionForm : public ui::Form {
    Q_OBJECT
public:
    // `apply` puts new settings in force for the run.
    // `resolver` may be null: only the table of known providers is used.
    // `signIn` signs the address in through the browser (the サインイン
    // button, there for the Microsoft sign-in method); null: no button.
    OptionForm(const ServerSettings &current, QString settingsFile, OptionStore &options, MessageBoxes &boxes,
               mail::TrustStore &trust, mail::SrvResolver *resolver, std::function<void(const ServerSettings &)> apply,
               std::function<Status(const QString &address)> signIn = {});

    QCheckBox *clearTextBox() const { return plainCheck_; }      // PlainCheck
    QComboBox *signInBox() const { return signInCombo_; }        // SignInCombo
    QLabel *foundNote() const { return foundLabel_; }            // FoundLabel
    QPushButton *signInButton() const { return signInCommand_; } // SignInCommand

private:
    void accept();
    void signInNow();
    void addressEdited();
    void lookUp();
    void fill(const QString &address, const std::optional<mail::MailServers> &found);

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
    OptionStore &options_;
    mail::SrvResolver *resolver_;
    QComboBox *signInCombo_;
    QPushButton *signInCommand_;
    std::function<Status(const QString &)> signIn_;
    QLabel *foundLabel_;
    QTimer *lookUpTimer_;
    QString filledPop3_, filledSmtp_;  // what was filled in last (empty: nothing)
    bool signInChosen_ = false;        // the user chose the sign-in method
    std::shared_ptr<int> lookUpToken_; // the DNS lookup whose answer counts
};

} // namespace norvik
