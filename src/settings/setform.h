#pragma once

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace norvik {

class Program;

// The settings window: the interval of automatic checking (Text2, whole
// minutes, 0 = off) and the auto-show option (Check2), with buttons for the
// account and server dialogs. Its controls are the live store of both
// options; its close writes them to the settings file.
class SetForm : public QWidget {
    Q_OBJECT
public:
    explicit SetForm(Program &program);

    QString intervalText() const;
    QLineEdit *intervalBox() const { return text2_; } // Text2
    QCheckBox *autoShowBox() const { return check2_; } // Check2

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void intervalChanged();

    Program &program_;
    QPushButton *command1_;
    QPushButton *command2_;
    QLineEdit *text2_;
    QCheckBox *check2_;
};

} // namespace norvik
