#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <vector>

namespace norvik::ui {

// A read-only list of records for a list view: one row per record, one
// column per text field, the columns' captions in the horizontal header.
// The rows are shown as given: either all of them held (setRows), or only a
// count, the rows read when they are shown (setSource).
template <typename RowType> class FieldTableModel : public QAbstractTableModel {
public:
    using Row = RowType;
    struct Column {
        QString caption;
        QString Row::*field;
    };
    // Reads `count` rows from row `first` (from 0); rows it can not read are
    // missing at the end and show empty.
    using Fetch = std::function<std::vector<Row>(int first, int count)>;

    // Rows read at a time, and how many such pages are kept.
    static constexpr int kPageRows = 32;
    static constexpr size_t kKeptPages = 8;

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
        count_ = int(rows_.size());
        fetch_ = nullptr;
        forgetPages();
        endResetModel();
    }
    // `count` rows, read by `fetch` a page at a time when they are shown;
    // only the pages shown last are kept.
    void setSource(int count, Fetch fetch)
    {
        beginResetModel();
        rows_.clear();
        count_ = std::max(0, count);
        fetch_ = std::move(fetch);
        forgetPages();
        endResetModel();
    }
    void clear() { setRows({}); }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : count_; }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(columns_.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= count_ ||
            size_t(index.column()) >= columns_.size())
            return {};
        const Row *r = row(index.row());
        return r ? r->*columns_[size_t(index.column())].field : QString();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            size_t(section) >= columns_.size())
            return {};
        return columns_[size_t(section)].caption;
    }

private:
    struct Page {
        int first = -1; // the page's first row; -1 for none
        quint64 used = 0;
        std::vector<Row> rows;
    };

    const Row *row(int n) const
    {
        if (!fetch_)
            return size_t(n) < rows_.size() ? &rows_[size_t(n)] : nullptr;
        const int first = n - n % kPageRows;
        Page *page = nullptr;
        Page *oldest = &pages_[0];
        for (Page &p : pages_) {
            if (p.first == first) {
                page = &p;
                break;
            }
            if (p.used < oldest->used)
                oldest = &p;
        }
        if (!page) {
            page = oldest;
            page->first = first;
            page->rows = fetch_(first, std::min(kPageRows, count_ - first));
        }
        page->used = ++uses_;
        const size_t at = size_t(n - first);
        return at < page->rows.size() ? &page->rows[at] : nullptr;
    }

    void forgetPages()
    {
        for (Page &p : pages_)
            p = Page();
        uses_ = 0;
    }

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    int count_ = 0;
    Fetch fetch_;
    mutable std::array<Page, kKeptPages> pages_;
    mutable quint64 uses_ = 0;
};

} // namespace norvik::ui
