#pragma once

#include <QWidget>

namespace norvik::ui {

// A top-level window of the program. It is destroyed when closed (the next
// access makes a new one, whose load steps run again) and says so with
// closed(). A window whose close may be refused overrides closing().
class Form : public QWidget {
    Q_OBJECT
public:
    Form(const QString &objectName, const QString &caption, Qt::WindowFlags flags);

    // A fixed client size, in twips.
    void setFixedTwips(int width, int height);

Q_SIGNALS:
    // The window has been closed (it is deleted soon after).
    void closed();

protected:
    // The window's close steps; false keeps it open.
    virtual bool closing() { return true; }
    void closeEvent(QCloseEvent *event) override;
};

} // namespace norvik::ui
