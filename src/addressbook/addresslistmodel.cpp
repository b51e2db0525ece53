/*
 * Serves a flat two-column table to Qt views: setRows swaps the whole row vector inside a model
 * reset, so views drop their old indexes, and data and headerData answer only display requests,
 * column 0 with the address and column 1 with the name.
 */
#include "addressbook/addresslistmodel.h"

namespace norvik {

void AddressListModel::setRows(std::vector<Row> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void AddressListModel::clear()
{
    setRows({});
}

int AddressListModel::rowCount(const QModelIndex &parent) const
{
    // Only the invisible root has children; any valid parent has none, which keeps the model a
    // flat list.
    return parent.isValid() ? 0 : int(rows_.size());
}

int AddressListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant AddressListModel::data(const QModelIndex &index, int role) const
{
    // A row past the end gives an empty variant instead of indexing beyond rows_.
    if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= rows_.size())
        return {};
    const Row &r = rows_[size_t(index.row())];
    switch (index.column()) {
    case 0:
        return r.address;
    case 1:
        return r.name;
    default:
        return {};
    }
}

QVariant AddressListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("Address");
    case 1:
        return QStringLiteral("Name");
    default:
        return {};
    }
}

} // namespace norvik
