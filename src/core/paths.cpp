/*
 * Builds a path below a base folder. A component spelled exactly as given is taken when it exists;
 * otherwise it is looked up among the folder's entries without regard to case.
 */
#include "paths.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace norvik {

namespace {

bool exists(const QString &path)
{
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as present.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

QString resolveCaseInsensitive(const QString &base, QStringView relative)
{
    QString path = base;
    bool searching = true; // once a component is missing, nothing below it exists
    qsizetype start = 0;
    // The <= lets the last component, which has no separator after it, be handled; empty parts
    // from doubled or trailing separators are skipped.
    while (start <= relative.size()) {
        qsizetype end = start;
        while (end < relative.size() && relative[end] != u'/' && relative[end] != u'\\')
            ++end;
        const QStringView part = relative.mid(start, end - start);
        start = end + 1;
        if (part.isEmpty() || part == u".")
            continue;
        QString next = path.endsWith(u'/') ? path + part.toString() : path + u'/' + part.toString();
        if (searching && !exists(next)) {
            searching = false;
            const QStringList entries =
                QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QString &entry : entries) {
                // The first entry that matches ignoring case wins: base "/d" and "Mail\INBOX" give
                // "/d/mail/inbox" when those exist.
                if (entry.compare(part, Qt::CaseInsensitive) == 0) {
                    next = path.endsWith(u'/') ? path + entry : path + u'/' + entry;
                    searching = true;
                    break;
                }
            }
        }
        path = std::move(next);
    }
    return path;
}

} // namespace norvik
