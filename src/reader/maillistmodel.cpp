/*
 * A flat table model over a vector of mail headers, with the columns Subject, From and Date.
 * setRows() replaces all rows at once inside a model reset.
 */
#include "reader/maillistmodel.h"

#include "core/cp932.h"

namespace norvik::reader {

void MailListModel::setRows(std::vector<store::MailHeader> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    // Each field is trimmed by TextBeforeNul once, when the rows are set, so data() can return it
    // as stored.
    for (store::MailHeader &h : rows_) {
        h.subject = TextBeforeNul(h.subject);
        h.from = TextBeforeNul(h.from);
        h.date = TextBeforeNul(h.date);
    }
    endResetModel();
}

void MailListModel::clear()
{
    setRows({});
}

int MailListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent asks for a child level, which this flat list never has.
    return parent.isValid() ? 0 : int(rows_.size());
}

int MailListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant MailListModel::data(const QModelIndex &index, int role) const
{
    // Only display text is given; other roles, and rows past the end, give an empty QVariant.
    if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= rows_.size())
        return {};
    const store::MailHeader &h = rows_[size_t(index.row())];
    switch (index.column()) {
    case 0:
        return h.subject;
    case 1:
        return h.from;
    case 2:
        return h.date;
    default:
        return {};
    }
}

QVariant MailListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char16_t *const names[] = {u"Subject", u"From", u"Date"};
    return section >= 0 && section < 3 ? QString::fromUtf16(names[section]) : QVariant();
}

} // namespace norvik::reader
