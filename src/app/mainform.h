#pragma once

#include <QPixmap>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace norvik {

class Program;
namespace ui {
class PictureButton;
class PicturePanel;
} // namespace ui

// The main window: a phone with six picture keys, the user's picture on its
// screen, the lamp of automatic checking and a status strip. Hidden holders
// outside the client area keep run-time state: Text1 (status text; its
// numeric value is the minute count of automatic checking), Text9 (seconds
// count), Text3 (user picture path), Text5 (theme number), Check3
// (keep-on-server option).
class MainForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 159;
    static constexpr int kHeight = 398;

    explicit MainForm(Program &program);

    // Theme 1: the green phone, 2: the pink one; any other number leaves
    // the window as designed. The number becomes the current theme number.
    void applyTheme(int theme);
    QString themeNumber() const;

    void setLamps(const QPixmap &picture);
    // An empty picture empties both user pictures.
    void setUserPicture(const QPixmap &picture);
    QString picturePath() const;
    void setPicturePath(const QString &path);

    QCheckBox *explanationBox() const { return check1_; } // Check1
    QCheckBox *keepOnServerBox() const { return check3_; } // Check3
    QLineEdit *statusBox() const { return text1_; }        // Text1
    QLineEdit *secondsBox() const { return text9_; }       // Text9
    QLineEdit *totalBox() const { return text4_; }         // Text4
    QLineEdit *newMailBox() const { return text6_; }       // Text6

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Keys;
    ui::PicturePanel *makePanel(const QString &name, bool green);
    void switchFromGreen();
    void switchFromPink();
    void setBackground(const QColor &colour);

    Program &program_;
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
