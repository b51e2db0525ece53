#pragma once

#include "ui/fieldtablemodel.h"

namespace norvik {

struct AddressRow {
    QString address;
    QString name;
};

// The rows of the address book list: one per record of the address file, in
// file order, with the columns Address and Name (each field up to its first
// NUL, the filling spaces kept).
class AddressListModel : public ui::FieldTableModel<AddressRow> {
public:
    explicit AddressListModel(QObject *parent)
        : FieldTableModel(
              {{QStringLiteral("Address"), &AddressRow::address}, {QStringLiteral("Name"), &AddressRow::name}}, parent)
    {
    }
};

} // namespace norvik
