/*
 * Checks ServerSettings, the four-key SMTP/POP3/MAIL/APOP file. parse compares keys with case,
 * lets a later line win, skips lines without '=', cuts MAIL at 100 characters and reads APOP from
 * its leading digits. write emits exactly four CRLF lines in CP932, and read returns defaults for
 * a missing file.
 */
#include "core/cp932.h"
#include "core/serversettings.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

using namespace norvik;
using norvik::testing::readAll;
using norvik::testing::TempDir;
using norvik::testing::writeAll;

TEST(ServerSettings, ReaderRules)
{
    const QString longValue = QString(120, QChar(u'x'));
    const ServerSettings s = ServerSettings::parse(
        cp932::encode(QStringLiteral("SMTP=first.example.jp\r\n"
                                     "pop3=lower.example.jp\r\n" // key compared with case: ignored
                                     "POP3=pop.example.jp\r\n"
                                     "noise\r\n"
                                     "SMTP=second.example.jp\r\n") // later line wins
                      + QStringLiteral("MAIL=") + longValue + QStringLiteral("\r\nAPOP=1x\r\n")));
    EXPECT_EQ(s.smtp, QStringLiteral("second.example.jp"));
    EXPECT_EQ(s.pop3, QStringLiteral("pop.example.jp"));
    // The 120-character MAIL value is kept only up to its first 100 characters.
    EXPECT_EQ(s.mail, longValue.left(100));
    EXPECT_EQ(s.apop, 1);

    // An empty POP3 and a non-numeric APOP both leave their defaults, so the whole result equals a
    // default ServerSettings.
    EXPECT_EQ(ServerSettings::parse("POP3=\r\nAPOP=yes\r\n"), ServerSettings{});
}

TEST(ServerSettings, RoundTripIsExactlyFourLines)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("zorpex.ini"));
    ServerSettings s;
    s.smtp = QStringLiteral("smtp.example.jp");
    s.pop3 = QStringLiteral("pop3s://pop.example.jp:995");
    s.mail = QStringLiteral("山田 <yamada@example.jp>");
    s.apop = 5; // any non-zero value is written as 1
    ASSERT_TRUE(s.write(path).ok());
    EXPECT_EQ(readAll(path), cp932::encode(u"SMTP=smtp.example.jp\r\nPOP3=pop3s://pop.example.jp:995\r\n"
                                           u"MAIL=山田 <yamada@example.jp>\r\nAPOP=1\r\n"));
    // write stored APOP as 1, so the expected value is set to match before comparing with read.
    s.apop = 1;
    EXPECT_EQ(ServerSettings::read(path), s);

    // A line break in a value cannot add a line.
    s.mail = QStringLiteral("a\r\nPOP3=evil");
    ASSERT_TRUE(s.write(path).ok());
    EXPECT_EQ(ServerSettings::read(path).pop3, QStringLiteral("pop3s://pop.example.jp:995"));

    // A missing file gives a default ServerSettings rather than an error.
    EXPECT_EQ(ServerSettings::read(dir.file(QStringLiteral("missing.ini"))), ServerSettings{});
}
