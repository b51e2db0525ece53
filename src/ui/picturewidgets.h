#pragma once

#include <QLabel>

namespace norvik::ui {

// A picture that acts as a button: a click (press and release on it) emits
// clicked().
class PictureButton : public QLabel {
    Q_OBJECT
public:
    explicit PictureButton(QWidget *parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // The second click of a double-click is not another click.
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    bool pressed_ = false;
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
