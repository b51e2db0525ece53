#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <vector>

namespace norvik {

// The rows of the address book list: one per record of the address file, in
// file order, with the columns Address and Name (each field up to its first
// NUL, the filling spaces kept).
class AddressListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        QString address;
        QString name;
    };

    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<Row> rows);
    void clear();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<Row> rows_;
};

} // namespace norvik
