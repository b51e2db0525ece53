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
// account and server dialogs. It shows the program's options and changes
// them as they are edited; its close writes both to the settings file.
// Below them, the backup of the whole program folder and its restore.
class SetForm : public ui::Form {
    Q_OBJECT
public:
    struct Links {
        std::function<void()> showAccountDialog;
        std::function<void()> showServerDialog;
        std::function<void(bool red)> setLamps;
        // The whole program folder into one file, and back from one.
        std::function<void()> backUp = {};
        std::function<void()> restore = {};
    };

    SetForm(OptionStore &options, MessageBoxes &boxes, Links links);

    QString intervalText() const;
    QLineEdit *intervalBox() const { return text2_; }              // Text2
    QCheckBox *autoShowBox() const { return check2_; }             // Check2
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
};

} // namespace norvik
