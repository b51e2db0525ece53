#pragma once

#include <QObject>

class QLineEdit;

namespace norvik::ui {

// Holds what is typed into a text box to `limit` characters (keys, the
// input method and the paste key). Text the program puts in is not limited,
// and a longer text can still be shortened. Lives as long as the box.
class TypingLimit : public QObject {
public:
    TypingLimit(QLineEdit *box, qsizetype limit);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *box_;
    qsizetype limit_;
};

} // namespace norvik::ui
