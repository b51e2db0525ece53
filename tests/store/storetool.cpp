// A small command-line window onto the core's file formats, so that an
// independent program (the Python compatibility test) can check what we
// read and what we write.
#include "core/cp932.h"
#include "core/profile.h"
#include "core/serversettings.h"
#include "store/recordfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

using namespace norvik;
using namespace norvik::store;

namespace {

// One compact JSON line is written to stdout. A value that is neither an array nor an object comes
// out as an empty object. It always returns 0, so callers can return it as the exit code.
int print(const QJsonValue &v)
{
    const QByteArray out = v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}

// The status message is printed as UTF-8 on stderr, and the exit code is 1.
int fail(const Status &s)
{
    std::fprintf(stderr, "%s\n", s.message().toUtf8().constData());
    return 1;
}

// Exit code 2 means the command line was wrong, kept apart from 1, which means the operation
// failed.
int usage()
{
    std::fprintf(stderr, "usage: norvik_storetool append-mail FILE SUBJECT DATE FROM BODY | dump-mail FILE |\n"
                         "  append-address FILE NAME ADDRESS | dump-address FILE | compact FILE TEMP |\n"
                         "  read-ini FILE SECTION KEY | write-ini FILE SECTION KEY VALUE |\n"
                         "  read-server FILE | write-server FILE SMTP POP3 MAIL APOP\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList a;
    for (int i = 1; i < argc; ++i)
        a << QString::fromUtf8(argv[i]);
    // Every command needs at least a command name and a file.
    if (a.size() < 2)
        return usage();
    const QString cmd = a[0], file = a[1];
    // The temporary path sits beside the file for the mail and address commands; compact takes its
    // path from the command line instead.
    const QString temp = file + QStringLiteral(".tmp");

    // Each command also checks its argument count, and a count that does not match falls through
    // to usage at the end.
    if (cmd == u"append-mail" && a.size() == 6) {
        MailFile f(file, temp);
        f.buffer().setSubject(a[2]);
        f.buffer().setDate(a[3]);
        f.buffer().setFrom(a[4]);
        f.buffer().setBody(a[5]);
        const Status s = f.append();
        return s.ok() ? 0 : fail(s);
    }
    if (cmd == u"dump-mail") {
        MailFile f(file, temp);
        QJsonArray out;
        // Records are numbered from 1. A read error fails the whole dump with nothing printed, and
        // end of file ends the list.
        for (int n = 1;; ++n) {
            Status error;
            const ReadResult r = f.read(n, &error);
            if (r == ReadResult::Failed)
                return fail(error);
            if (r == ReadResult::EndOfFile)
                break;
            const MailRecord &b = f.buffer();
            // Fields are trimmed of padding spaces so they compare as plain text, and each
            // record's live flag is included as it is stored.
            out.append(QJsonObject{{QStringLiteral("subject"), trimSpaces(b.subject())},
                                   {QStringLiteral("date"), trimSpaces(b.date())},
                                   {QStringLiteral("from"), trimSpaces(b.from())},
                                   {QStringLiteral("body"), trimSpaces(b.body())},
                                   {QStringLiteral("live"), b.liveFlag()}});
        }
        return print(out);
    }
    if (cmd == u"append-address" && a.size() == 4) {
        AddressFile f(file, temp);
        f.buffer().setName(a[2]);
        f.buffer().setAddress(a[3]);
        const Status s = f.append();
        return s.ok() ? 0 : fail(s);
    }
    if (cmd == u"dump-address") {
        AddressFile f(file, temp);
        QJsonArray out;
        // Unlike dump-mail, any result other than Ok ends the loop, so an error only shortens the
        // list. Text is cut at the first NUL.
        for (int n = 1; f.read(n) == ReadResult::Ok; ++n)
            out.append(QJsonObject{{QStringLiteral("name"), TextBeforeNul(f.buffer().name())},
                                   {QStringLiteral("address"), TextBeforeNul(f.buffer().address())},
                                   {QStringLiteral("live"), f.buffer().liveFlag()}});
        return print(out);
    }
    if (cmd == u"compact" && a.size() == 3) {
        const Status s = MailFile(file, a[2]).compact();
        return s.ok() ? 0 : fail(s);
    }
    if (cmd == u"read-ini" && a.size() == 4) {
        const ProfileFile ini(file);
        // Both the integer and the text reading of one key are shown, with GetPPSErr passed as the
        // text default.
        return print(QJsonObject{{QStringLiteral("int"), ini.readInt(a[2], a[3])},
                                 {QStringLiteral("text"), ini.readText(a[2], a[3], QStringLiteral("GetPPSErr"))}});
    }
    if (cmd == u"write-ini" && a.size() == 5) {
        const Status s = ProfileFile(file).writeText(a[2], a[3], a[4]);
        return s.ok() ? 0 : fail(s);
    }
    if (cmd == u"read-server") {
        const ServerSettings s = ServerSettings::read(file);
        return print(QJsonObject{{QStringLiteral("smtp"), s.smtp},
                                 {QStringLiteral("pop3"), s.pop3},
                                 {QStringLiteral("mail"), s.mail},
                                 {QStringLiteral("apop"), s.apop}});
    }
    if (cmd == u"write-server" && a.size() == 6) {
        ServerSettings s;
        s.smtp = a[2];
        s.pop3 = a[3];
        s.mail = a[4];
        // A non-numeric APOP value becomes 0 through toInt, and the result is narrowed to 16 bits.
        s.apop = qint16(a[5].toInt());
        const Status st = s.write(file);
        return st.ok() ? 0 : fail(st);
    }
    return usage();
}
