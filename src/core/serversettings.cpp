/*
 * Reads and writes the server settings as cp932 lines. parse splits the bytes at CR, LF or CR LF,
 * keys each line on its first five characters and lets a later line override an earlier one.
 * serialize writes all four keys in a fixed order with CR LF. Values are cut to kValueLimit
 * characters both when read and when written.
 */
#include "serversettings.h"

#include "core/cp932.h"
#include "core/fileio.h"

#include <limits>

namespace norvik {

namespace {

// Skips the five-character key and keeps at most kValueLimit UTF-16 units; a lone high surrogate
// left by the cut is dropped so no half character survives.
QString valueOf(QStringView line)
{
    QString v = line.mid(5, ServerSettings::kValueLimit).toString();
    if (!v.isEmpty() && v.back().isHighSurrogate())
        v.chop(1);
    return v;
}

QByteArray lineOf(QStringView key, const QString &value)
{
    QString v = value.left(ServerSettings::kValueLimit);
    for (QChar &c : v) {
        // A line break inside a value would start a new line on the next parse, so it becomes a
        // space.
        if (c == u'\r' || c == u'\n' || c == u'\0')
            c = u' ';
    }
    return cp932::encode(key) + cp932::encode(v) + "\r\n";
}

} // namespace

ServerSettings ServerSettings::parse(QByteArrayView contents)
{
    ServerSettings s;
    qsizetype pos = 0;
    while (pos < contents.size()) {
        qsizetype end = pos;
        while (end < contents.size() && contents[end] != '\r' && contents[end] != '\n')
            ++end;
        const QString line = cp932::decode(contents.sliced(pos, end - pos));
        // CR followed by LF counts as a single line end; a lone CR or LF ends a line too, and an
        // empty line matches no key.
        if (end < contents.size() && contents[end] == '\r' && end + 1 < contents.size() && contents[end + 1] == '\n')
            ++end;
        pos = end + 1;

        const QStringView key = QStringView(line).left(5);
        // A line shorter than five characters matches nothing. APOP keeps leadingNumber's result
        // clamped into qint16, so "99999" reads as 32767.
        if (key == u"SMTP=")
            s.smtp = valueOf(line);
        else if (key == u"POP3=")
            s.pop3 = valueOf(line);
        else if (key == u"MAIL=")
            s.mail = valueOf(line);
        else if (key == u"APOP=")
            s.apop = qint16(std::clamp<long long>(leadingNumber(valueOf(line)), std::numeric_limits<qint16>::min(),
                                                  std::numeric_limits<qint16>::max()));
    }
    return s;
}

ServerSettings ServerSettings::read(const QString &path)
{
    QByteArray contents;
    // A read error gives default settings, the same as a missing file.
    if (!fileio::readFile(path, contents, fileio::Missing::IsEmpty).ok())
        return {};
    return parse(contents);
}

QByteArray ServerSettings::serialize() const
{
    // APOP is saved only as 1 or 0, so a stored -5 reads back as 1.
    return lineOf(u"SMTP=", smtp) + lineOf(u"POP3=", pop3) + lineOf(u"MAIL=", mail) +
           lineOf(u"APOP=", apop != 0 ? QStringLiteral("1") : QStringLiteral("0"));
}

Status ServerSettings::write(const QString &path) const
{
    return fileio::writeFileAtomically(path, serialize());
}

} // namespace norvik
