#pragma once

#include <QString>
#include <QStringList>

namespace norvik::mail {

// The names of a received message's attachments, kept in its body below the
// attachment note (see attachmentNote()), one line each:
//
//     ♪♪♪　添付ファイルがありましので、添付フォルダに展開しました。♪♪♪
//     ・見積書.pdf
//     ・写真.jpg
//
// The body is all a record has for text, so the names go wherever the
// record goes (compaction, exports, a reply) and the record stays what any
// reader of the file expects.

// The line that starts each name.
inline constexpr char16_t kAttachmentNameMark = u'・';

// `body` with the note and one line per name after it. When the record's
// body field (`fieldBytes` of cp932) can not hold it all, the message text
// is cut so that the note and the names are kept.
QString withAttachmentNote(const QString &body, const QStringList &names, qsizetype fieldBytes = 32000);

// What a stored body says of its attachments: whether it has the note, and
// the names listed after the last note (none in mail stored without them).
struct AttachmentNote {
    bool present = false;
    QStringList names;
};
AttachmentNote readAttachmentNote(const QString &body);

// The file in `folder` that `name` (as read back from a record) stands for,
// or an empty string. A name is a plain file name, never a path: anything
// else finds nothing. Attachments are saved under names a record holds
// (safeAttachmentName), so a name finds its file as it is; earlier versions
// saved them under the names they came with, which the record changed (〜 to
// ～, an emoji to 〓): such a name finds the one file whose name the record
// would hold so, or, for a stand-in, the one file whose name matches with
// any character in those places.
QString findAttachment(const QString &folder, const QString &name);

} // namespace norvik::mail
