/*
 * Maps HeldLetter to and from the mail record format of a MailFile, passing every single read and
 * write through the file's record buffer.
 */
#include "heldmail.h"

#include "core/cp932.h"

#include <vector>

namespace norvik::store {

Status HeldMail::save(const HeldLetter &letter)
{
    MailRecord &r = file_.buffer();
    r.setSubject(trimSpaces(letter.subject));
    r.setDate(QString());
    r.setFrom(trimSpaces(letter.to));
    // Bodies arrive with LF line ends and are stored with CR LF; load() reverses this.
    r.setBody(trimSpaces(QString(letter.body).replace(u'\n', QStringLiteral("\r\n"))));
    if (Status s = file_.create(); !s.ok())
        return s;
    return file_.append();
}

Status HeldMail::subjects(QStringList &rows) const
{
    rows.clear();
    std::vector<MailHeader> headers;
    Status s = file_.create();
    if (s.ok())
        s = file_.readHeaders(headers);
    if (!s.ok())
        return s;
    rows.reserve(qsizetype(headers.size()));
    for (const MailHeader &h : headers)
        rows << h.subject;
    return {};
}

ReadResult HeldMail::load(int n, HeldLetter &out, Status *error)
{
    const ReadResult read = file_.read(n, error);
    if (read == ReadResult::Ok) {
        const MailRecord &r = file_.buffer();
        out.to = trimSpaces(r.from());
        out.subject = trimSpaces(r.subject());
        // Only an Ok read touches `out`; on EndOfFile or Failed the letter keeps its old contents.
        out.body = trimSpaces(r.body()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    return read;
}

Status HeldMail::remove(int n)
{
    // This rewrites the whole file, which also drops any record whose live flag is already 0, so
    // later numbers can shift by more than one.
    return file_.removeRecords(n, n);
}

} // namespace norvik::store
