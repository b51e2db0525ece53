#pragma once

#include "store/recordfile.h"
#include "ui/fieldtablemodel.h"

namespace norvik::reader {

// The rows of the received-mail list: one per record of the received-mail
// file, in file order, with the columns Subject, From and Date (each field
// up to its first NUL). The window gives it the number of records and reads
// the header fields of a row when the row is shown; bodies are read when a
// row is chosen.
class MailListModel : public ui::FieldTableModel<store::MailHeader> {
public:
    explicit MailListModel(QObject *parent)
        : FieldTableModel({{QStringLiteral("Subject"), &store::MailHeader::subject},
                           {QStringLiteral("From"), &store::MailHeader::from},
                           {QStringLiteral("Date"), &store::MailHeader::date}},
                          parent)
    {
    }
};

} // namespace norvik::reader
