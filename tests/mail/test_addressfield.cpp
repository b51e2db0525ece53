// The sender as received mail shows it: every mailbox reads back as one
// address, whatever its decoded name holds.
#include "core/cp932.h"
#include "mail/addressfield.h"
#include "mail/mimebuild.h"

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::mail;

namespace {

QByteArray utf8Word(const QString &text)
{
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

QByteArray isoWord(const QString &text)
{
    return "=?ISO-2022-JP?B?" + toIso2022Jp(text).value().toBase64() + "?=";
}

} // namespace

TEST(AddressField, ANameWithAddressSyntaxIsQuoted)
{
    struct Case {
        QByteArray raw;
        QString shown;
        QList<MailAddress> reply; // what a reply to the shown text goes to
    };
    const QString yuko = QStringLiteral("yuko.tanaka@example.net");
    // Raw header text as some senders write it: ISO-2022-JP without encoded
    // words ("田中、裕子": 、 is the bytes ! and "), and cp932 ("ソ" ends in
    // a backslash byte).
    const QByteArray rawJis = "\x1b$B" + QByteArray("ED") + "Cf!\"M5;R" + "\x1b(B";
    const QByteArray rawSjis = cp932::encode(QStringLiteral("\"ソフト, 営業\" <soft@example.jp>"));
    const std::vector<Case> cases = {
        {isoWord(u"田中, 裕子"_qs) + " <" + yuko.toLatin1() + ">",
         u"\"田中, 裕子\" <yuko.tanaka@example.net>"_qs,
         {{u"田中, 裕子"_qs, yuko}}},
        {utf8Word(u"Suzuki, Ichiro"_qs) + "\r\n <ichiro@example.com>",
         u"\"Suzuki, Ichiro\" <ichiro@example.com>"_qs,
         {{u"Suzuki, Ichiro"_qs, u"ichiro@example.com"_qs}}},
        {"\"" + utf8Word(u"鈴木; 一郎"_qs) + "\" <ichiro@example.com>",
         u"\"鈴木; 一郎\" <ichiro@example.com>"_qs,
         {{u"鈴木; 一郎"_qs, u"ichiro@example.com"_qs}}},
        {utf8Word(u"Tanaka \"Boss\" \\ info@shop <x>"_qs) + " <boss@example.jp>",
         u"\"Tanaka \\\"Boss\\\" \\\\ info@shop <x>\" <boss@example.jp>"_qs,
         {{u"Tanaka \"Boss\" \\ info@shop <x>"_qs, u"boss@example.jp"_qs}}},
        {utf8Word(u"A, B"_qs) + " <a@x.jp>, c@y.jp, " + isoWord(u"山田"_qs) + " <d@y.jp>",
         u"\"A, B\" <a@x.jp>, c@y.jp, 山田 <d@y.jp>"_qs,
         {{u"A, B"_qs, u"a@x.jp"_qs}, {{}, u"c@y.jp"_qs}, {u"山田"_qs, u"d@y.jp"_qs}}},
        {rawSjis, u"\"ソフト, 営業\" <soft@example.jp>"_qs, {{u"ソフト, 営業"_qs, u"soft@example.jp"_qs}}},
        {rawJis + " <a@b.jp>, \"X, Y\" <c@d.jp>",
         u"田中、裕子 <a@b.jp>, \"X, Y\" <c@d.jp>"_qs,
         {{u"田中、裕子"_qs, u"a@b.jp"_qs}, {u"X, Y"_qs, u"c@d.jp"_qs}}},
        // Nothing to quote: as decoded, untouched.
        {"\"Suzuki Ichiro\"  <ichiro@example.com>",
         u"\"Suzuki Ichiro\"  <ichiro@example.com>"_qs,
         {{u"Suzuki Ichiro"_qs, u"ichiro@example.com"_qs}}},
        {isoWord(u"山田 太郎"_qs) + " <taro@example.jp>",
         u"山田 太郎 <taro@example.jp>"_qs,
         {{u"山田 太郎"_qs, u"taro@example.jp"_qs}}},
        {"taro@example.jp", u"taro@example.jp"_qs, {{{}, u"taro@example.jp"_qs}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        const QString shown = decodeAddressField(c.raw);
        EXPECT_EQ(shown.toStdString(), c.shown.toStdString());
        // The record keeps it in cp932 as it is.
        EXPECT_EQ(cp932::decode(cp932::encode(shown)), shown);
        QList<MailAddress> reply;
        ASSERT_TRUE(parseAddressList(shown, reply).ok());
        ASSERT_EQ(reply.size(), c.reply.size());
        for (qsizetype i = 0; i < reply.size(); ++i) {
            EXPECT_EQ(reply[i].name.toStdString(), c.reply[i].name.toStdString());
            EXPECT_EQ(reply[i].address, c.reply[i].address);
        }
    }
    // A group is shown as it came.
    EXPECT_EQ(decodeAddressField("undisclosed-recipients:;"), u"undisclosed-recipients:;"_qs);
}
