#pragma once

#include "store/recordfile.h"

#include <QAbstractTableModel>

#include <vector>

namespace norvik::reader {

// The rows of the received-mail list: one per record of the received-mail
// file, in file order, with the columns Subject, From and Date. Only the
// header fields are held; bodies are read when a row is shown.
class MailListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces every row (each field shown up to its first NUL).
    void setRows(std::vector<store::MailHeader> rows);
    void clear();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<store::MailHeader> rows_;
};

} // namespace norvik::reader
