#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <utility>
#include <vector>

namespace norvik::ui {

// A read-only list of records for a list view: one row per record, one
// column per text field, the columns' captions in the horizontal header.
// The rows are shown as given.
template <typename RowType> class FieldTableModel : public QAbstractTableModel {
public:
    using Row = RowType;
    struct Column {
        QString caption;
        QString Row::*field;
    };

    FieldTableModel(std::vector<Column> columns, QObject *parent)
        : QAbstractTableModel(parent)
        , columns_(std::move(columns))
    {
    }

    // Replaces every row.
    void setRows(std::vector<Row> rows)
    {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    void clear() { setRows({}); }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(columns_.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= rows_.size() ||
            size_t(index.column()) >= columns_.size())
            return {};
        return rows_[size_t(index.row())].*columns_[size_t(index.column())].field;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            size_t(section) >= columns_.size())
            return {};
        return columns_[size_t(section)].caption;
    }

private:
    std::vector<Column> columns_;
    std::vector<Row> rows_;
};

} // namespace norvik::ui
