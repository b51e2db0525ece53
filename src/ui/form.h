#pragma once

#include <QPointer>
#include <QWidget>

#include <initializer_list>

class QPushButton;
class QScrollArea;

namespace norvik::ui {

// A top-level window of the program. It is destroyed when closed (the next
// access makes a new one, whose load steps run again) and says so with
// closed(). A window whose close may be refused overrides closing().
// A screen reader sees it as a frame, or as a dialog when it is made with
// Qt::Dialog.
class Form : public QWidget {
    Q_OBJECT
public:
    Form(const QString &objectName, const QString &caption, Qt::WindowFlags flags);

    // A fixed client size, in twips.
    void setFixedTwips(int width, int height);

    // On a screen too small for the window (a high scale factor), a window
    // that can be resized is made smaller; one of fixed size shows its
    // controls, as designed, in a scrolling area of the size that fits. Done
    // once, at the latest when the window is first shown (before the window
    // manager places it).
    void fitScreen();
    // A window that changes its width (a part of it shown or hidden):
    // `width` pixels of its controls are shown; on a scrolling page the
    // window is wider by the page's scroll bar, as far as the screen allows.
    void setShownWidth(int width);
    void setVisible(bool visible) override;

    // F10: the first menu of the window's menu bar opens (nothing happens in
    // a window without one).
    void openMenuBar();

Q_SIGNALS:
    // The window has been closed (it is deleted soon after).
    void closed();

protected:
    // The window's close steps; false keeps it open.
    virtual bool closing() { return true; }
    void closeEvent(QCloseEvent *event) override;

    // Escape, wherever the focus is, presses `cancel`; without one it closes
    // the window.
    void closeOnEscape(QPushButton *cancel = nullptr);
    // Enter presses the button that has the focus, or else `button`, which
    // is shown as the default.
    void pressOnEnter(QPushButton *button);
    // Tab goes through `controls` in this order.
    void setTabOrder(std::initializer_list<QWidget *> controls);
    using QWidget::setTabOrder;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool fitted_ = false;
    QScrollArea *fitArea_ = nullptr;
    int fitBarWidth_ = 0;  // the width the page's vertical scroll bar takes
    int fitRoomWidth_ = 0; // the widest the window may be on its screen
    bool escapeCloses_ = false;
    QPointer<QPushButton> escapeButton_;
    QPointer<QPushButton> enterButton_;
};

} // namespace norvik::ui
