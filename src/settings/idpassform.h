#pragma once

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace norvik {

class Program;

// The account dialog: POP3 account ID and password, stored when the save
// box is checked.
class IdPassForm : public QWidget {
    Q_OBJECT
public:
    explicit IdPassForm(Program &program);

    // The ID and password boxes (a mail check fills them).
    void setBoxes(const QString &id, const QString &password);
    QString idText() const;
    QString passwordText() const;

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void accept();

    Program &program_;
    QLineEdit *idText_;
    QLineEdit *passText_;
    QCheckBox *check1_;
    QPushButton *okCommand_;
    QPushButton *cancelCommand_;
};

} // namespace norvik
