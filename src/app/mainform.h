#pragma once

#include "ui/form.h"

#include <QPixmap>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace norvik {

class FileDialogs;
class MainStatus;
class MessageBoxes;
class OptionStore;
namespace ui {
class PictureButton;
class PicturePanel;
} // namespace ui

// The main window: a phone with six picture keys, the user's picture on its
// screen, the lamp of automatic checking and a status strip. It shows the
// program's options (hover help Check1, keep-on-server Check3, theme, user
// picture) and the main status; hidden holders outside the client area
// show the run-time values: Text1 (status text; its numeric value is the
// minute count of automatic checking), Text9 (seconds count), Text3 (user
// picture path), Text5 (theme number).
class MainForm : public ui::Form {
    Q_OBJECT
public:
    static constexpr int kWidth = 159;
    static constexpr int kHeight = 398;

    // What the six keys and the close do.
    struct Links {
        std::function<void()> write, receive, read, settings, addresses, maker;
        // The program's end; false while it can not end yet.
        std::function<bool()> close;
        QString lampOnPicture, lampOffPicture;
    };

    MainForm(MainStatus &status, OptionStore &options, MessageBoxes &boxes, FileDialogs &files, Links links);

    // Shows the theme and the user picture of the options (start-up).
    void showOptions();
    // The user picture's path (the options hold it; Text3 shows it).
    QString picturePath() const;
    // The user picture through the file dialog (a click on the screen).
    void chooseUserPicture();

    QCheckBox *explanationBox() const { return check1_; }  // Check1
    QCheckBox *keepOnServerBox() const { return check3_; } // Check3
    QLineEdit *statusBox() const { return text1_; }        // Text1
    QLineEdit *totalBox() const { return text4_; }         // Text4
    QLineEdit *newMailBox() const { return text6_; }       // Text6

protected:
    bool closing() override;

private:
    ui::PicturePanel *makePanel(const QString &name, bool green);
    // Accessible names and the Tab order.
    void nameControls();
    // 1 the green phone, 2 the pink one; any other number leaves the window
    // as designed.
    void applyTheme(int theme);
    void setBackground(const QColor &colour);
    void showStatus();
    void showLamp(bool red);
    // An empty picture empties both user pictures.
    void setUserPicture(const QPixmap &picture);
    void setPicturePath(const QString &path);

    MainStatus &status_;
    OptionStore &options_;
    MessageBoxes &boxes_;
    FileDialogs &files_;
    Links links_;
    QString pictureDialogName_;  // the file dialog's name, kept for this run
    ui::PicturePanel *picture2_; // green phone
    ui::PicturePanel *picture3_; // pink phone
    QCheckBox *check1_;
    QLineEdit *text4_;
    QLineEdit *text6_;
    QLineEdit *text1_;
    QLineEdit *text9_;
    QLineEdit *text3_;
    QLineEdit *text5_;
    QCheckBox *check3_;
};

// The explanation the main window shows for its option box Check1.
QString explanationHelpText();

} // namespace norvik
