/*
 * Rewrites every line break in a text to one chosen break, counting CR LF as a single break.
 */
#include "core/lineends.h"

namespace norvik::lineends {

namespace {

QString withBreak(QStringView text, QStringView lineBreak)
{
    QString out;
    out.reserve(text.size() + text.size() / 16 + 2);
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r')
            continue;
        out.append(text.sliced(from, i - from));
        out.append(lineBreak);
        // The LF of a CR LF pair is skipped so that it does not become a second break: with toLf,
        // "a\r\nb\rc" gives "a\nb\nc".
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        from = i + 1;
    }
    out.append(text.sliced(from));
    return out;
}

} // namespace

QString toLf(QStringView text)
{
    return withBreak(text, u"\n");
}

QString toCrLf(QStringView text)
{
    return withBreak(text, u"\r\n");
}

} // namespace norvik::lineends
