#pragma once

#include "ui/form.h"

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace norvik {

class MessageBoxes;
struct ServerSettings;

// The server dialog: SMTP server, POP3 server, own address and the APOP
// choice, saved in the server-settings file. Stays above other windows.
class OptionForm : public ui::Form {
    Q_OBJECT
public:
    // `apply` puts new settings in force for the run.
    OptionForm(const ServerSettings &current, QString settingsFile, MessageBoxes &boxes,
               std::function<void(const ServerSettings &)> apply);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void accept();

    QString settingsFile_;
    MessageBoxes &boxes_;
    std::function<void(const ServerSettings &)> apply_;
    QLineEdit *smtpText_;
    QLineEdit *pop3Text_;
    QLineEdit *mailText_;
    QCheckBox *apopCheck_;
    QPushButton *okCommand_;
    QPushButton *cancelCommand_;
};

} // namespace norvik
