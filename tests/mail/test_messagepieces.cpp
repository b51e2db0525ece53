// Putting the pieces of a split message (message/partial) together.
#include "mail/messagepieces.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::mail;
using norvik::testing::readAll;
using norvik::testing::TempDir;
using norvik::testing::writeAll;

TEST(PieceLabel, ReadsThePiecesThatCanBePutTogether)
{
    // Each case is a header block and whether it names a piece; number and total default to 0 and
    // are checked only for accepted cases.
    struct Case {
        const char *header;
        bool piece;
        int number = 0, total = 0;
    };
    // A message/partial type with an id and a number from 1 up is accepted. A number above the
    // total is refused, and so are number 0, a missing id, a number that is not a number, a total
    // of 1001, another content type, and the words appearing only in a subject.
    const Case cases[] = {
        {"Content-Type: message/partial; id=\"a@b\"; number=2; total=3\r\n", true, 2, 3},
        // Folded, in capitals, the total left to the last piece.
        {"Subject: x\r\ncontent-type: Message/Partial;\r\n\tnumber=1;\r\n id=\"a@b\"\r\n", true, 1, 0},
        {"Content-Type: message/partial; id=\"a@b\"; number=4; total=3\r\n", false},
        {"Content-Type: message/partial; id=\"a@b\"; number=0; total=3\r\n", false},
        {"Content-Type: message/partial; number=1; total=1\r\n", false},
        {"Content-Type: message/partial; id=\"a@b\"; number=x; total=2\r\n", false},
        {"Content-Type: message/partial; id=\"a@b\"; number=1; total=1001\r\n", false},
        {"Content-Type: text/plain; id=\"a@b\"; number=1; total=1\r\n", false},
        {"Subject: message/partial\r\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        // pieceLabel is given the raw header bytes and finds the Content-Type field itself,
        // unfolding it and ignoring case.
        const std::optional<PieceLabel> label = pieceLabel(c.header);
        ASSERT_EQ(label.has_value(), c.piece);
        if (label) {
            // Every accepted case uses the same id, with its quotes removed.
            EXPECT_EQ(label->id, QStringLiteral("a@b"));
            EXPECT_EQ(label->number, c.number);
            EXPECT_EQ(label->total, c.total);
        }
    }
}

TEST(JoinPieces, TakesTheEnclosedHeaderFieldsAsTheRfcSaysAndTheContentsInOrder)
{
    TempDir dir;
    // The outer header of the first piece: its Subject, Message-ID, MIME-Version and Content-Type
    // give way to the enclosed ones, while Received, From and X-Outer stay.
    const QByteArray outer = "Received: by relay\r\n"
                             "From: Sato <sato@example.jp>\r\n"
                             "Subject: piece 1 of 2\r\n"
                             "Message-ID: <p1@example.jp>\r\n"
                             "MIME-Version: 1.0\r\n"
                             "Content-Type: message/partial; id=\"m@example.jp\";\r\n"
                             "\tnumber=1; total=2\r\n"
                             "X-Outer: kept\r\n";
    // The first piece's content starts with the enclosed header, whose From and X-Inner are
    // dropped and whose other fields are taken, then its body.
    writeAll(dir.file(QStringLiteral("1")), "From: someone else <x@example.jp>\r\n"
                                            "Subject: =?UTF-8?B?5YWo5L2T?=\r\n"
                                            "Message-ID: <whole@example.jp>\r\n"
                                            "X-Inner: dropped\r\n"
                                            "MIME-Version: 1.0\r\n"
                                            "Content-Type: text/plain;\r\n"
                                            " charset=UTF-8\r\n"
                                            "Encrypted: no\r\n"
                                            "\r\n"
                                            "first line\r\n");
    // The second piece is body only and follows the first piece's body unchanged.
    writeAll(dir.file(QStringLiteral("2")), "second line\r\n");
    const QString path = dir.file(QStringLiteral("whole"));

    ASSERT_TRUE(joinPieces(outer, {dir.file(QStringLiteral("1")), dir.file(QStringLiteral("2"))}, path).ok());

    // Kept outer fields come first in their order, then the taken inner fields in theirs, a blank
    // line, and the bodies in the order the pieces are listed.
    EXPECT_EQ(readAll(path).toStdString(), "Received: by relay\r\n"
                                           "From: Sato <sato@example.jp>\r\n"
                                           "X-Outer: kept\r\n"
                                           "Subject: =?UTF-8?B?5YWo5L2T?=\r\n"
                                           "Message-ID: <whole@example.jp>\r\n"
                                           "MIME-Version: 1.0\r\n"
                                           "Content-Type: text/plain;\r\n"
                                           " charset=UTF-8\r\n"
                                           "Encrypted: no\r\n"
                                           "\r\n"
                                           "first line\r\n"
                                           "second line\r\n");

    // A piece that is gone: a clear failure naming it, in Japanese.
    const Status missing = joinPieces(outer, {dir.file(QStringLiteral("1")), dir.file(QStringLiteral("3"))}, path);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.message().startsWith(QStringLiteral("分割されたメールをつなげられません。")));
    // The message holds the missing piece's full path as it was given.
    EXPECT_TRUE(missing.message().contains(dir.file(QStringLiteral("3"))));
}
