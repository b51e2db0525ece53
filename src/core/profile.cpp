/*
 * Reads and edits profile contents as raw cp932 bytes. forEachLine splits the lines, sectionOf and
 * keyOf classify them, and locate finds the first matching section and key, together with where a
 * new key would go. find and withKey work on bytes in memory. readInt, readText and writeText read
 * the whole file on each call, and writeText writes it back atomically.
 */
#include "profile.h"

#include "core/cp932.h"
#include "core/fileio.h"

#include <limits>

namespace norvik {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView s)
{
    while (!s.isEmpty() && isBlank(s.front()))
        s = s.sliced(1);
    while (!s.isEmpty() && isBlank(s.back()))
        s.chop(1);
    return s;
}

// One line of the file: its bytes without the line break, and where the
// whole line (break included) lies in the file.
struct Line {
    QByteArrayView text;
    qsizetype begin = 0;
    qsizetype end = 0; // after the line break
};

template <typename F> void forEachLine(QByteArrayView contents, F &&f)
{
    qsizetype pos = 0;
    while (pos < contents.size()) {
        qsizetype nl = contents.indexOf('\n', pos);
        // A line ends after its LF, and one CR just before the LF is left out of the text, so both
        // CR LF and LF files work. A last line without a break runs to the end of the contents.
        const qsizetype end = nl < 0 ? contents.size() : nl + 1;
        qsizetype textEnd = nl < 0 ? contents.size() : nl;
        if (textEnd > pos && contents[textEnd - 1] == '\r')
            --textEnd;
        if (!f(Line{contents.sliced(pos, textEnd - pos), pos, end}))
            return;
        pos = end;
    }
}

bool sameName(QByteArrayView bytes, QStringView name)
{
    return cp932::decode(bytes).compare(name, Qt::CaseInsensitive) == 0;
}

// Section name of a "[name]" line, or nullopt for other lines.
std::optional<QByteArrayView> sectionOf(QByteArrayView line)
{
    line = trimmed(line);
    if (line.isEmpty() || line.front() != '[')
        return std::nullopt;
    line = line.sliced(1);
    const qsizetype close = line.indexOf(']');
    // "[ Name ]" gives "Name"; without a closing bracket, the rest of the line is the name.
    return trimmed(close < 0 ? line : line.first(close));
}

struct KeyLine {
    QByteArrayView key;
    QByteArrayView value;
};

std::optional<KeyLine> keyOf(QByteArrayView line)
{
    const qsizetype eq = line.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    // The line is split at the first '=', so "a=b=c" is key "a" with value "b=c"; a line with no
    // '=' is not a key.
    return KeyLine{trimmed(line.first(eq)), trimmed(line.sliced(eq + 1))};
}

struct Location {
    bool sectionFound = false;
    qsizetype sectionEnd = 0; // after the last non-blank line of the section
    std::optional<Line> keyLine;
    std::optional<QByteArrayView> value;
};

Location locate(QByteArrayView contents, QStringView section, QStringView key)
{
    Location loc;
    bool inSection = false;
    forEachLine(contents, [&](const Line &line) {
        if (auto name = sectionOf(line.text)) {
            if (loc.sectionFound)
                return false; // only the first matching section counts
            inSection = sameName(*name, section);
            if (inSection) {
                loc.sectionFound = true;
                // The section end starts right after its header, so a key added to an empty
                // section goes directly below it.
                loc.sectionEnd = line.end;
            }
            return true;
        }
        if (!inSection)
            return true;
        // Only non-blank lines move the end, so a new key goes before any blank lines that
        // separate this section from the next.
        if (!trimmed(line.text).isEmpty())
            loc.sectionEnd = line.end;
        if (auto kv = keyOf(line.text); kv && sameName(kv->key, key)) {
            loc.keyLine = line;
            loc.value = kv->value;
            return false;
        }
        return true;
    });
    return loc;
}

QString oneLine(QStringView s)
{
    QString out = s.toString();
    for (QChar &c : out) {
        // CR, LF and NUL become spaces, so a section, key or value can never start a new line.
        if (c == u'\r' || c == u'\n' || c == u'\0')
            c = u' ';
    }
    return out;
}

} // namespace

std::optional<QString> ProfileFile::find(QByteArrayView contents, QStringView section, QStringView key)
{
    const Location loc = locate(contents, section, key);
    if (!loc.value)
        return std::nullopt;
    QByteArrayView v = *loc.value;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.sliced(1, v.size() - 2);
    QString text = cp932::decode(v);
    if (text.size() > kTextLimit) {
        text.truncate(kTextLimit);
        // The cut counts UTF-16 units, so a surrogate pair split by it loses its first half too.
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

QByteArray ProfileFile::withKey(QByteArrayView contents, QStringView section, QStringView key, QStringView value)
{
    const QByteArray keyLine = cp932::encode(oneLine(key)) + '=' + cp932::encode(oneLine(value));
    const Location loc = locate(contents, section, key);
    QByteArray out;
    out.reserve(contents.size() + keyLine.size() + 32);
    if (loc.keyLine) {
        // Replace the line's text; keep its own line break.
        out.append(contents.first(loc.keyLine->begin));
        // The key is written with the spelling given, and everything from the end of the old text
        // on, its CR LF or LF included, is copied unchanged.
        out.append(keyLine);
        out.append(contents.sliced(loc.keyLine->begin + loc.keyLine->text.size()));
        return out;
    }
    const qsizetype insertAt = loc.sectionFound ? loc.sectionEnd : contents.size();
    out.append(contents.first(insertAt));
    // When the file's last line has no break, CR LF is added first so that the key does not join
    // that line.
    if (!out.isEmpty() && !out.endsWith('\n'))
        out.append("\r\n");
    if (!loc.sectionFound)
        out.append('[' + cp932::encode(oneLine(section)) + "]\r\n");
    out.append(keyLine);
    out.append("\r\n");
    out.append(contents.sliced(insertAt));
    return out;
}

int ProfileFile::readInt(QStringView section, QStringView key, int fallback) const
{
    QByteArray contents;
    if (!fileio::readFile(path_, contents, fileio::Missing::IsEmpty).ok())
        return fallback;
    const auto value = find(contents, section, key);
    if (!value)
        return fallback;
    const long long n = leadingNumber(*value);
    // The value is clamped to the int range, so "99999999999" reads as 2147483647.
    return int(std::clamp<long long>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QString ProfileFile::readText(QStringView section, QStringView key, const QString &fallback) const
{
    QByteArray contents;
    if (!fileio::readFile(path_, contents, fileio::Missing::IsEmpty).ok())
        return fallback.left(kTextLimit);
    return find(contents, section, key).value_or(fallback.left(kTextLimit));
}

Status ProfileFile::writeText(QStringView section, QStringView key, QStringView value) const
{
    QByteArray contents;
    // An existing file that cannot be read stops the write, so it is not replaced by a file
    // holding only this key.
    if (Status s = fileio::readFile(path_, contents, fileio::Missing::IsEmpty); !s.ok())
        return s;
    return fileio::writeFileAtomically(path_, withKey(contents, section, key, value));
}

} // namespace norvik
