#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPixmap>

namespace norvik::ui {

// A picture that acts as a button: a click (press and release on it), Space
// or Enter while it has the focus, or the press action of the accessibility
// interface emits clicked(). It draws its picture as a label would (at the
// left, centred in height, or stretched to the frame) and, while the
// keyboard has moved the focus onto it, a dotted frame inside its edge. Its accessible name is the word it shows,
// given with setAccessibleName().
class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PictureButton(QWidget *parent = nullptr);

    QPixmap pixmap() const { return pixmap_; }
    void setPixmap(const QPixmap &pixmap);
    void clear() { setPixmap(QPixmap()); }
    // Stretch the picture to the frame.
    void setScaledContents(bool scaled);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // The second click of a double-click is not another click.
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QPixmap pixmap_;
    bool scaled_ = false;
};

// A picture panel that holds other controls and reports double-clicks.
class PicturePanel : public QLabel {
    Q_OBJECT
public:
    explicit PicturePanel(QWidget *parent = nullptr);

Q_SIGNALS:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

} // namespace norvik::ui
