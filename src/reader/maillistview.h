#pragma once

#include <QTreeView>

namespace norvik::reader {

// The received-mail list. The keyboard chooses a row as a click does: moving
// the current row (arrow keys, Page Up/Down, Home, End), or Enter or Space on
// it, reports the row.
class MailListView : public QTreeView {
    Q_OBJECT
public:
    explicit MailListView(QWidget *parent);

Q_SIGNALS:
    void rowChosenByKey(int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace norvik::reader
