#pragma once

#include <QString>
#include <QStringView>

namespace norvik::lineends {

// Line breaks of text: CR LF, a lone CR and a lone LF each end a line.

// Every line break as LF (the line break of Qt's text boxes).
QString toLf(QStringView text);

// Every line break as CR LF (the line break of the program's files and
// records).
QString toCrLf(QStringView text);

} // namespace norvik::lineends
