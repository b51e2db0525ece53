/*
 * Checks that ProfileFile reads and writes CP932 section-and-key files with the Windows semantics
 * the first test names. Reads match sections and keys without case, take the first match, and
 * parse integers from a leading number. Text values are cut at 255 characters. Writes change only
 * the one key's line, add new keys at the end of their section, create a missing file or section,
 * and flatten line breaks. Each test builds its files in a TempDir with writeAll and checks the
 * exact bytes with readAll.
 */
#include "core/cp932.h"
#include "core/profile.h"
#include "support/tempdir.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace norvik;
using norvik::testing::readAll;
using norvik::testing::TempDir;
using norvik::testing::writeAll;

TEST(Profile, ReadsWithWindowsSemantics)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("ini.ini"));
    // The garbage line sits before any section and is skipped. The [other] NUMBER=9 must not leak
    // into EXEINI. The header matches despite spaces around and inside its brackets, and " number
    // " matches once trimmed. The later NUMBER=2 and the empty-key line "=nokey" are ignored.
    writeAll(path, cp932::encode(u"garbage line without equals\r\n"
                                 u"[other]\r\nNUMBER=9\r\n"
                                 u"  [ exeini ]  \r\n"
                                 u"  number = 1 \r\n"
                                 u"NUMBER4=5 minutes\r\n"
                                 u"NUMBER6=abc\r\n"
                                 u"NAME=\"C:\\写真\\me.jpg\"\r\n"
                                 u"NUMBER=2\r\n"
                                 u"=nokey\r\n"));
    const ProfileFile ini(path);
    EXPECT_EQ(ini.readInt(u"EXEINI", u"NUMBER"), 1);  // first match wins, case ignored
    EXPECT_EQ(ini.readInt(u"EXEINI", u"NUMBER4"), 5); // leading number
    EXPECT_EQ(ini.readInt(u"EXEINI", u"NUMBER6"), 0); // no number
    EXPECT_EQ(ini.readInt(u"EXEINI", u"NUMBER3"), 0); // missing
    EXPECT_EQ(ini.readInt(u"EXEINI", u"NUMBER3", 7), 7);
    // The surrounding double quotes are stripped, and the kanji path survives the CP932 round
    // trip.
    EXPECT_EQ(ini.readText(u"EXEINI", u"NAME"), QStringLiteral("C:\\写真\\me.jpg"));
    EXPECT_EQ(ini.readText(u"EXEINI", u"MISSING", QStringLiteral("GetPPSErr")), QStringLiteral("GetPPSErr"));

    // A file that does not exist reads as the defaults, not as an error.
    const ProfileFile missing(dir.file(QStringLiteral("none.ini")));
    EXPECT_EQ(missing.readInt(u"EXEINI", u"NUMBER"), 0);
    EXPECT_EQ(missing.readText(u"EXEINI", u"NAME", QStringLiteral("d")), QStringLiteral("d"));
}

TEST(Profile, TextIsCutAt255Characters)
{
    TempDir dir;
    const ProfileFile ini(dir.file(QStringLiteral("ini.ini")));
    // 120 'あ' plus 200 'x' makes 320 characters, and each 'あ' is two bytes in CP932. Reading back
    // left(255) therefore keeps all 120 'あ' and 135 'x', so the cut counts characters, not bytes.
    const QString longValue = QString(120, QChar(u'あ')) + QString(200, QChar(u'x'));
    ASSERT_TRUE(ini.writeText(u"EXEINI", u"NAME", longValue).ok());
    EXPECT_EQ(ini.readText(u"EXEINI", u"NAME"), longValue.left(255));
}

TEST(Profile, WriteReplacesOneKeyAndKeepsEveryOtherByte)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("ini.ini"));
    // The comment line ends in a lone LF while the rest use CRLF, and the key is spelt "Name". The
    // rewrite must keep both line endings and replace the key despite its case.
    const QByteArray before =
        cp932::encode(u"; comment\n[EXEINI]\r\nNUMBER=1\r\nName=旧\r\n\r\n[Other]\r\nNAME=keep\r\n");
    writeAll(path, before);
    const ProfileFile ini(path);

    ASSERT_TRUE(ini.writeText(u"EXEINI", u"NAME", u"新しい値").ok());
    // The key takes the spelling passed to writeText, and [Other]'s NAME with the same key is
    // untouched.
    EXPECT_EQ(readAll(path),
              cp932::encode(u"; comment\n[EXEINI]\r\nNUMBER=1\r\nNAME=新しい値\r\n\r\n[Other]\r\nNAME=keep\r\n"));

    // A new key goes at the end of its section, before the blank line.
    ASSERT_TRUE(ini.writeText(u"exeini", u"NUMBER6", u"2").ok());
    // The lowercase section name still finds [EXEINI]. NUMBER6 is inserted after NAME, ahead of
    // the blank line that ends the section.
    EXPECT_EQ(readAll(path), cp932::encode(u"; comment\n[EXEINI]\r\nNUMBER=1\r\nNAME=新しい値\r\nNUMBER6=2\r\n\r\n"
                                           u"[Other]\r\nNAME=keep\r\n"));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("ini.ini")});
}

TEST(Profile, WriteCreatesFileAndSection)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("ini.ini"));
    const ProfileFile ini(path);
    ASSERT_TRUE(ini.writeText(u"EXEINI", u"NUMBER", u"0").ok());
    ASSERT_TRUE(ini.writeText(u"EXEINI", u"NAME", u"").ok());
    // A new file gets the section header first, CRLF endings and no extra bytes. An empty value is
    // written as "NAME=".
    EXPECT_EQ(readAll(path), QByteArray("[EXEINI]\r\nNUMBER=0\r\nNAME=\r\n"));

    // A file without a final line break gets one before the new section.
    writeAll(path, "[A]\r\nx=1");
    ASSERT_TRUE(ini.writeText(u"EXEINI", u"NUMBER", u"1").ok());
    EXPECT_EQ(readAll(path), QByteArray("[A]\r\nx=1\r\n[EXEINI]\r\nNUMBER=1\r\n"));
}

TEST(Profile, ValueWithLineBreaksCannotInjectAKey)
{
    TempDir dir;
    const ProfileFile ini(dir.file(QStringLiteral("ini.ini")));
    ASSERT_TRUE(ini.writeText(u"EXEINI", u"NAME", u"a\r\nNUMBER3=1\n[X]").ok());
    // The CR and the LF each become one space, so "a\r\n" reads as "a" plus two spaces.
    EXPECT_EQ(ini.readText(u"EXEINI", u"NAME"), QStringLiteral("a  NUMBER3=1 [X]"));
    // The text after the break stayed inside NAME, so no NUMBER3 key exists and the default -1
    // comes back.
    EXPECT_EQ(ini.readInt(u"EXEINI", u"NUMBER3", -1), -1);
}

TEST(Profile, UnwritableFolderIsAnErrorAndTheOldFileStays)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("ini.ini"));
    writeAll(path, "[EXEINI]\r\nNUMBER=1\r\n");
    // This ProfileFile points into a folder that was never made, so the write cannot succeed.
    const ProfileFile ini(dir.file(QStringLiteral("missing-folder/ini.ini")));
    const Status s = ini.writeText(u"EXEINI", u"NUMBER", u"0");
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(s.message().contains(QStringLiteral("missing-folder")));
    // The file at the real path keeps its bytes after the failed write.
    EXPECT_EQ(readAll(path), QByteArray("[EXEINI]\r\nNUMBER=1\r\n"));
}
