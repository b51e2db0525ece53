#pragma once

#include <QString>
#include <QStringView>

namespace norvik {

// Joins `relative` (components separated by '\' or '/') to `base`, matching
// each component against the existing entries without regard to letter case,
// as the Windows file system does. A component with no match keeps the
// spelling given, so new files get that (canonical) spelling.
QString resolveCaseInsensitive(const QString &base, QStringView relative);

} // namespace norvik
