// The mail layer's calls: server settings, sending, and the result
// conventions callers rely on.
#include "mail/maillibrary.h"
#include "mail/serveraddress.h"
#include "support/smtpsink.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

using namespace norvik;
using namespace norvik::mail;

TEST(ServerAddress, SettingForms)
{
    // Each case pairs a setting string with the protocol it is read for, and the address expected,
    // or nullopt when the setting must be refused.
    struct Case {
        const char16_t *setting;
        Protocol protocol;
        std::optional<ServerAddress> expected;
    };
    // Builds the optional expected address from a host, a port and a TLS flag.
    const auto at = [](const char16_t *host, quint16 port, bool tls) {
        return std::optional<ServerAddress>(ServerAddress{QString::fromUtf16(host), port, tls});
    };
    // With no scheme and no port the protocol's plain default is used (110 or 25); port 995 or 465
    // turns TLS on, a pop3s or smtps scheme sets TLS and its default port, and a scheme of the
    // other protocol is refused, as are port 0, a port above 65535, letters in the port, spaces, a
    // user part and IPv6 without brackets.
    const Case cases[] = {
        {u"pop.example.jp", Protocol::Pop3, at(u"pop.example.jp", 110, false)},
        {u" pop.example.jp ", Protocol::Pop3, at(u"pop.example.jp", 110, false)},
        {u"pop.example.jp:1110", Protocol::Pop3, at(u"pop.example.jp", 1110, false)},
        {u"pop.example.jp:995", Protocol::Pop3, at(u"pop.example.jp", 995, true)},
        {u"pop3s://pop.example.jp", Protocol::Pop3, at(u"pop.example.jp", 995, true)},
        {u"POP3S://pop.example.jp:2995", Protocol::Pop3, at(u"pop.example.jp", 2995, true)},
        {u"pop3://pop.example.jp", Protocol::Pop3, at(u"pop.example.jp", 110, false)},
        {u"[::1]:110", Protocol::Pop3, at(u"::1", 110, false)},
        {u"smtp.example.jp", Protocol::Smtp, at(u"smtp.example.jp", 25, false)},
        {u"smtp.example.jp:587", Protocol::Smtp, at(u"smtp.example.jp", 587, false)},
        {u"smtp.example.jp:465", Protocol::Smtp, at(u"smtp.example.jp", 465, true)},
        {u"smtps://smtp.example.jp", Protocol::Smtp, at(u"smtp.example.jp", 465, true)},
        {u"", Protocol::Pop3, std::nullopt},
        {u"smtps://smtp.example.jp", Protocol::Pop3, std::nullopt}, // the other protocol
        {u"host:0", Protocol::Pop3, std::nullopt},
        {u"host:70000", Protocol::Pop3, std::nullopt},
        {u"host:abc", Protocol::Pop3, std::nullopt},
        {u"ho st", Protocol::Pop3, std::nullopt},
        {u"user@host", Protocol::Pop3, std::nullopt},
        {u"::1", Protocol::Pop3, std::nullopt}, // IPv6 needs brackets
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseServerAddress(c.setting, c.protocol), c.expected) << QString::fromUtf16(c.setting).toStdString();
}

TEST(MailLibrary, SendsAndReportsFailuresInWords)
{
    norvik::testing::SmtpSink sink;
    ASSERT_TRUE(sink.start()) << sink.error().toStdString();
    MailLibrary library(MailLibraryOptions{3000, {}, {}, {}});
    library.NMailInitializeWinSock();

    // 0 means sent; the list mixes a bare address with a display name in angle brackets, and the
    // sink receives both as plain envelope recipients.
    EXPECT_EQ(library.NMailSmtpSendMail(sink.address(), QStringLiteral("a@example.jp, 山田 <b@example.jp>"),
                                        QStringLiteral("me@example.jp"), QStringLiteral("件名"), QStringLiteral("本文"),
                                        QString()),
              0);
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].rcptTos, (QStringList{QStringLiteral("a@example.jp"), QStringLiteral("b@example.jp")}));

    // An unreadable attachment: nothing is sent and the reason names the file.
    const int r =
        library.NMailSmtpSendMail(sink.address(), QStringLiteral("a@example.jp"), QStringLiteral("me@example.jp"),
                                  QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("/nonexistent/資料.pdf"));
    // A negative result means failure; the reason is read afterwards from NMailGetMessage.
    EXPECT_LT(r, 0);
    EXPECT_TRUE(library.NMailGetMessage().contains(QStringLiteral("資料.pdf")))
        << library.NMailGetMessage().toStdString();
    EXPECT_EQ(sink.messages().size(), 1);

    // No POP3 server there: -1 and a reason.
    EXPECT_EQ(library.NMailPop3Connect(QStringLiteral("127.0.0.1:1")), -1);
    // Nothing is expected to answer on port 1 of the loopback address, so the connect gives -1 and
    // leaves a reason behind.
    EXPECT_FALSE(library.NMailGetMessage().isEmpty());
    // A setting the address parser refuses also gives -1.
    EXPECT_EQ(library.NMailPop3Connect(QStringLiteral("bad setting here")), -1);
    // No connect in this test returned a handle, so 42 is not a connection and authenticate gives
    // a negative result.
    EXPECT_LT(library.NMailPop3Authenticate(42, QStringLiteral("a"), QStringLiteral("b"), false), 0);
}
