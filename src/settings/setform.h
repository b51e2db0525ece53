#pragma once

#include "ui/form.h"

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace norvik {

class MessageBoxes;
class OptionStore;

// The settings window: the interval of automatic checking (Text2, whole
// minutes, 0 = off) and the auto-show option (Check2), with buttons for the
// account and server dialogs; below them the mailbox on the server: the days
// mail is kept there (Text3), the size above which mail is not fetched
// without asking (Text4) and the size of the mailbox that is told (Text5),
// with a button that asks again about the large mail left there (Command3);
// below those, the backup of the whole program folder and its restore. It
// shows the program's options and changes them as they are edited; its
// close writes them to the settings file.
class SetForm : public ui::Form {
    Q_OBJECT
public:
    struct Links {
        std::function<void()> showAccountDialog;
        std::function<void()> showServerDialog;
        std::function<void(bool red)> setLamps;
        // Checks mail, asking again about the large mail left on the server.
        std::function<void()> reviewLargeMail;
        // The whole program folder into one file, and back from one.
        std::function<void()> backUp = {};
        std::function<void()> restore = {};
    };

    SetForm(OptionStore &options, MessageBoxes &boxes, Links links);

    QString intervalText() const;
    QLineEdit *intervalBox() const { return text2_; }              // Text2
    QCheckBox *autoShowBox() const { return check2_; }             // Check2
    QLineEdit *keepDaysBox() const { return text3_; }              // Text3
    QLineEdit *largeMailBox() const { return text4_; }             // Text4
    QLineEdit *boxLimitBox() const { return text5_; }              // Text5
    QPushButton *reviewLargeButton() const { return command3_; }   // Command3
    QPushButton *backupButton() const { return backupCommand_; }   // cmdBackup
    QPushButton *restoreButton() const { return restoreCommand_; } // cmdRestore

protected:
    bool closing() override;

private:
    void intervalChanged();

    OptionStore &options_;
    MessageBoxes &boxes_;
    Links links_;
    QPushButton *command1_;
    QPushButton *command2_;
    QPushButton *backupCommand_;
    QPushButton *restoreCommand_;
    QLineEdit *text2_;
    QCheckBox *check2_;
    QLineEdit *text3_;
    QLineEdit *text4_;
    QLineEdit *text5_;
    QPushButton *command3_;
};

} // namespace norvik
