// Held mail without a window: saved trimmed with CR LF line ends, listed by
// subject, read back, deleted with the later records moving up.
#include "core/cp932.h"
#include "store/heldmail.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::store;

TEST(HeldMail, SavesListsLoadsAndDeletes)
{
    norvik::testing::TempDir dir;
    MailFile file(dir.file(QStringLiteral("zpxdata10.data")), dir.file(QStringLiteral("ZPXDATA10.TMP")));
    HeldMail held(file);
    QStringList rows;
    ASSERT_TRUE(held.subjects(rows).ok()); // a missing file: none
    EXPECT_TRUE(rows.isEmpty());

    ASSERT_TRUE(
        held.save({QStringLiteral("  a@example.jp "), QStringLiteral(" 一通目 "), QStringLiteral("  本文\n二行目  ")})
            .ok());
    ASSERT_TRUE(held.save({QStringLiteral("b@example.jp"), QStringLiteral("二通目"), QStringLiteral("二")}).ok());
    ASSERT_TRUE(held.subjects(rows).ok());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(trimSpaces(rows[0]), QStringLiteral("一通目"));
    EXPECT_EQ(file.count(), 2);
    // The body as the file keeps it: CR LF line ends, no spaces around.
    ASSERT_EQ(file.read(1), ReadResult::Ok);
    EXPECT_EQ(trimSpaces(file.buffer().body()), QStringLiteral("本文\r\n二行目"));

    HeldLetter letter;
    ASSERT_EQ(held.load(1, letter), ReadResult::Ok);
    EXPECT_EQ(letter.to, QStringLiteral("a@example.jp"));
    EXPECT_EQ(letter.subject, QStringLiteral("一通目"));
    EXPECT_EQ(letter.body, QStringLiteral("本文\n二行目"));

    ASSERT_TRUE(held.remove(1).ok());
    ASSERT_TRUE(held.subjects(rows).ok());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(trimSpaces(rows[0]), QStringLiteral("二通目"));
    EXPECT_EQ(held.load(2, letter), ReadResult::EndOfFile);
}
