#pragma once

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace norvik {

class Program;

// The server dialog: SMTP server, POP3 server, own address and the APOP
// choice, saved in the server-settings file. Stays above other windows.
class OptionForm : public QWidget {
    Q_OBJECT
public:
    explicit OptionForm(Program &program);

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void accept();

    Program &program_;
    QLineEdit *smtpText_;
    QLineEdit *pop3Text_;
    QLineEdit *mailText_;
    QCheckBox *apopCheck_;
    QPushButton *okCommand_;
    QPushButton *cancelCommand_;
};

} // namespace norvik
