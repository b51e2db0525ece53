// Any bytes as a settings file: reading never crashes, and writing a key
// makes exactly that key read back while every other key keeps its value.
#include "core/cp932.h"
#include "core/profile.h"

#include <QByteArray>
#include <QStringList>

#include <cstdlib>

using norvik::ProfileFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView contents(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList keys = {QStringLiteral("NUMBER"), QStringLiteral("NUMBER2"), QStringLiteral("NAME"),
                              QStringLiteral("NAME2")};
    QList<std::optional<QString>> before;
    for (const QString &key : keys)
        before << ProfileFile::find(contents, u"EXEINI", key);

    // The value to write comes from the input too, line breaks and all.
    const QString value = norvik::cp932::decode(contents.first(std::min<qsizetype>(contents.size(), 40)));
    const QByteArray written = ProfileFile::withKey(contents, u"EXEINI", u"NAME", value);

    QString expected = value;
    for (QChar &c : expected)
        if (c == u'\r' || c == u'\n' || c == u'\0')
            c = u' ';
    // Reading trims spaces and tabs and drops surrounding quotes; compare
    // what survives that.
    const auto got = ProfileFile::find(written, u"EXEINI", u"NAME");
    if (!got)
        std::abort();
    QString normal = expected;
    while (!normal.isEmpty() && (normal.front() == u' ' || normal.front() == u'\t'))
        normal.remove(0, 1);
    while (!normal.isEmpty() && (normal.back() == u' ' || normal.back() == u'\t'))
        normal.chop(1);
    if (normal.size() >= 2 && normal.front() == u'"' && normal.back() == u'"')
        normal = normal.mid(1, normal.size() - 2);
    if (*got != normal.left(ProfileFile::kTextLimit) && !normal.contains(QChar(0xFFFD)))
        std::abort();
    for (int i = 0; i < keys.size(); ++i) {
        if (keys[i] != u"NAME" && ProfileFile::find(written, u"EXEINI", keys[i]) != before[i])
            std::abort();
    }
    return 0;
}
