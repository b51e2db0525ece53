#include "mail/attachmentnote.h"

#include "core/cp932.h"
#include "mail/retrieval.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace norvik::mail {

QString withAttachmentNote(const QString &body, const QStringList &names, qsizetype fieldBytes)
{
    QString tail = QStringLiteral("\r\n") + attachmentNote();
    for (const QString &name : names)
        tail += QStringLiteral("\r\n") + kAttachmentNameMark + name;
    const qsizetype room = fieldBytes - cp932::encode(tail).size();
    const QByteArray bytes = cp932::encode(body);
    if (room <= 0 || bytes.size() <= room)
        return body + tail;
    return cp932::decode(QByteArrayView(bytes).first(cp932::prefixAtCharBoundary(bytes, room))) + tail;
}

AttachmentNote readAttachmentNote(const QString &body)
{
    AttachmentNote out;
    const QString note = attachmentNote();
    const qsizetype at = body.lastIndexOf(note);
    if (at < 0)
        return out;
    out.present = true;
    const QStringList lines = body.mid(at + note.size()).split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (!line.startsWith(kAttachmentNameMark))
            break;
        out.names << trimSpaces(line.mid(1));
    }
    return out;
}

QString findAttachment(const QString &folder, const QString &name)
{
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(u'\\') ||
        name.contains(QChar(0)))
        return {};
    const QString path = folder + u'/' + name;
    if (QFileInfo(path).isFile())
        return path;
    // Files saved under their own name by earlier versions: the one whose
    // name reads as `name` once the record held it (🎂〜.jpg as 〓～.jpg), or,
    // held as an earlier version held it, with any character in place of a
    // stand-in.
    QRegularExpression anyInPlace;
    if (name.contains(cp932::kStandIn)) {
        QString pattern;
        for (const QString &piece : name.split(cp932::kStandIn))
            pattern += QRegularExpression::escape(piece) + QStringLiteral("\\X");
        pattern.chop(2);
        anyInPlace.setPattern(QRegularExpression::anchoredPattern(pattern));
    }
    QString found;
    for (const QString &candidate : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        if (cp932::decode(cp932::encode(candidate)) != name &&
            (anyInPlace.pattern().isEmpty() || !anyInPlace.match(candidate).hasMatch()))
            continue;
        if (!found.isEmpty())
            return {}; // more than one: none of them for sure
        found = candidate;
    }
    return found.isEmpty() ? QString() : folder + u'/' + found;
}

} // namespace norvik::mail
