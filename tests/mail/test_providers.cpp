// The servers an address leads to (the table of known providers, DNS SRV
// through a resolver the test answers) and the guidance after a refused
// password login.
#include "mail/loginguidance.h"
#include "mail/providers.h"
#include "mail/serveraddress.h"
#include "mail/serverlookup.h"

#include <gtest/gtest.h>

#include <map>

using namespace norvik::mail;
using namespace Qt::Literals::StringLiterals;

namespace {

std::string s(const QString &text)
{
    return text.toStdString();
}

// A resolver whose answers the test gives, in any order, after the lookups
// were asked.
class ScriptedResolver : public SrvResolver {
public:
    // The callback is stored, not called, so lookUpServers has to stay waiting until answerAll; a
    // second lookup of the same name would replace the earlier callback.
    void lookup(const QString &name, std::function<void(const QList<SrvRecord> &)> done) override
    {
        asked.push_back(name);
        pending[name] = std::move(done);
    }
    // Answers every pending lookup from `records` (none for a missing name),
    // last asked first.
    void answerAll(const std::map<QString, QList<SrvRecord>> &records)
    {
        // Also answers lookups that a callback starts while this loop runs, because the loop only
        // ends once pending is empty.
        while (!pending.empty()) {
            // The map is ordered by name, so this takes the greatest name left. For the four names
            // lookUpServers asks, that order is _submissions, _submission, _pop3s, then _pop3,
            // since '.' sorts below 's'. So the implicit TLS answers come before their STARTTLS
            // counterparts.
            auto it = std::prev(pending.end());
            auto done = std::move(it->second);
            const QString name = it->first;
            // The entry is erased before the callback runs, so a callback that adds lookups cannot
            // leave `it` pointing at a changed map.
            pending.erase(it);
            const auto found = records.find(name);
            // A name with no scripted records gets an empty list, which reads as nothing published
            // for that name.
            done(found == records.end() ? QList<SrvRecord>{} : found->second);
        }
    }
    // Every name passed to lookup, in call order, duplicates included; the tests count these to
    // see how many SRV names were queried.
    std::vector<QString> asked;
    // Callbacks not yet answered, keyed by the SRV name they were asked for.
    std::map<QString, std::function<void(const QList<SrvRecord> &)>> pending;
};

} // namespace

// Each table entry must hold settings text that parseServerAddress turns back into the expected
// host, port and TLS flag, plus the user-name form and sign-in kind.
TEST(Providers, KnownProvidersGiveServersThatParseToTheirHostPortAndTls)
{
    struct Case {
        const char *address;
        const char *pop3Host;
        quint16 pop3Port;
        bool pop3Tls;
        const char *smtpHost;
        quint16 smtpPort;
        bool smtpTls; // false: STARTTLS on the submission port
        const char *userName;
        SignIn signIn;
    };
    const Case cases[] = {
        {"taro@gmail.com", "pop.gmail.com", 995, true, "smtp.gmail.com", 465, true, "taro@gmail.com",
         SignIn::AppPassword},
        {"Taro@GoogleMail.com", "pop.gmail.com", 995, true, "smtp.gmail.com", 465, true, "Taro@GoogleMail.com",
         SignIn::AppPassword},
        {"hanako@outlook.jp", "outlook.office365.com", 995, true, "smtp-mail.outlook.com", 587, false,
         "hanako@outlook.jp", SignIn::Microsoft},
        {"hanako@hotmail.co.jp", "outlook.office365.com", 995, true, "smtp-mail.outlook.com", 587, false,
         "hanako@hotmail.co.jp", SignIn::Microsoft},
        {"ichiro@ocn.ne.jp", "pop.ocn.ne.jp", 995, true, "smtp.ocn.ne.jp", 465, true, "ichiro@ocn.ne.jp",
         SignIn::Password},
        {"jiro@biglobe.ne.jp", "mail.biglobe.ne.jp", 995, true, "mail.biglobe.ne.jp", 465, true, "jiro",
         SignIn::Password},
        {"saburo@nifty.com", "pop.nifty.com", 995, true, "smtp.nifty.com", 465, true, "saburo", SignIn::Password},
        {" shiro@yahoo.co.jp ", "pop.mail.yahoo.co.jp", 995, true, "smtp.mail.yahoo.co.jp", 465, true, "shiro",
         SignIn::Password},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        const QString address = QString::fromUtf8(c.address);
        const auto found = knownProvider(address);
        // Without a match the remaining checks would dereference an empty result, so the case
        // stops here.
        ASSERT_TRUE(found);
        EXPECT_FALSE(found->provider.isEmpty());
        // The table keeps servers as settings text, which is read per protocol. A bare port in
        // that text means something different for POP3 and for SMTP.
        const auto pop3 = parseServerAddress(found->pop3, Protocol::Pop3);
        const auto smtp = parseServerAddress(found->smtp, Protocol::Smtp);
        ASSERT_TRUE(pop3 && smtp) << s(found->pop3) << " " << s(found->smtp);
        EXPECT_EQ(*pop3, (ServerAddress{QString::fromUtf8(c.pop3Host), c.pop3Port, c.pop3Tls}));
        EXPECT_EQ(*smtp, (ServerAddress{QString::fromUtf8(c.smtpHost), c.smtpPort, c.smtpTls}));
        EXPECT_EQ(userNameOf(address, found->userName), QString::fromUtf8(c.userName));
        EXPECT_EQ(found->signIn, c.signIn);
    }
    // Gmail and Microsoft users are told what to set up at the provider.
    EXPECT_TRUE(knownProvider(u"a@gmail.com")->advice.contains(u"アプリ パスワード"));
    EXPECT_TRUE(knownProvider(u"a@gmail.com")->advice.contains(u"POP"));
    EXPECT_TRUE(knownProvider(u"a@outlook.com")->advice.contains(u"Microsoft のサインイン"));

    // Not a known provider, or not an address at all.
    for (const char *other : {"taro@example.jp", "taro@mail.gmail.com.example", "gmail.com", "@gmail.com", "taro@",
                              "ta ro@gmail.com", "taro@gmail..com", ""}) {
        SCOPED_TRACE(other);
        // Only whole, well-formed addresses match. A known domain hidden inside another domain, a
        // missing local part, a space or an empty label all give no entry.
        EXPECT_FALSE(knownProvider(QString::fromUtf8(other)));
    }
}

// Every port and TLS combination except two must survive serverSetting followed by
// parseServerAddress unchanged.
TEST(Providers, ServerSettingsReadBackAsTheHostPortAndTlsTheyWereMadeFrom)
{
    for (const bool pop3 : {true, false}) {
        const Protocol protocol = pop3 ? Protocol::Pop3 : Protocol::Smtp;
        for (const quint16 port :
             {quint16(25), quint16(110), quint16(465), quint16(587), quint16(995), quint16(1995), quint16(2525)}) {
            for (const bool tls : {true, false}) {
                SCOPED_TRACE(::testing::Message() << (pop3 ? "POP3 " : "SMTP ") << port << (tls ? " TLS" : " plain"));
                const QString setting = serverSetting(QStringLiteral("mx.example.jp"), port, tls, pop3);
                // Plain connections on the implicit TLS port (995 for POP3, 465 for SMTP) cannot
                // be written as a setting, so serverSetting returns an empty string for them.
                if (!tls && port == (pop3 ? 995 : 465)) {
                    EXPECT_TRUE(setting.isEmpty()) << s(setting);
                    continue;
                }
                const auto back = parseServerAddress(setting, protocol);
                ASSERT_TRUE(back) << s(setting);
                EXPECT_EQ(*back, (ServerAddress{QStringLiteral("mx.example.jp"), port, tls})) << s(setting);
            }
        }
    }
}

TEST(Providers, SrvRecordsChooseImplicitTlsAndTheBestRecord)
{
    // Priority and weight default to 0, so single records need only a target and a port.
    const auto rec = [](const char *target, quint16 port, quint16 priority = 0, quint16 weight = 0) {
        return SrvRecord{QString::fromUtf8(target), port, priority, weight};
    };
    struct Case {
        const char *name;
        std::map<QString, QList<SrvRecord>> records;
        std::optional<std::pair<QString, QString>> servers; // POP3, SMTP settings
    };
    const Case cases[] = {
        {"implicit TLS preferred over STARTTLS",
         {{u"_pop3s._tcp.example.jp"_s, {rec("pop.example.jp", 995)}},
          {u"_pop3._tcp.example.jp"_s, {rec("plain.example.jp", 110)}},
          {u"_submissions._tcp.example.jp"_s, {rec("smtp.example.jp", 465)}},
          {u"_submission._tcp.example.jp"_s, {rec("plain.example.jp", 587)}}},
         std::pair{u"pop.example.jp:995"_s, u"smtp.example.jp:465"_s}},
        {"only STARTTLS services",
         {{u"_pop3._tcp.example.jp"_s, {rec("pop.example.jp", 110)}},
          {u"_submission._tcp.example.jp"_s, {rec("smtp.example.jp", 587)}}},
         std::pair{u"pop.example.jp"_s, u"smtp.example.jp:587"_s}},
        {"lowest priority, then highest weight; other ports keep their scheme",
         {{u"_pop3s._tcp.example.jp"_s,
           {rec("late.example.jp", 995, 20, 100), rec("light.example.jp", 995, 10, 1),
            rec("heavy.example.jp", 1995, 10, 50)}}},
         std::pair{u"pop3s://heavy.example.jp:1995"_s, QString()}},
        {"\".\" says the service is not offered",
         {{u"_pop3s._tcp.example.jp"_s, {rec(".", 0)}},
          {u"_pop3._tcp.example.jp"_s, {rec("pop.example.jp", 110)}},
          {u"_submissions._tcp.example.jp"_s, {rec("", 0)}}},
         std::pair{u"pop.example.jp"_s, QString()}},
        {"a STARTTLS record on the implicit TLS port can not be named",
         {{u"_pop3._tcp.example.jp"_s, {rec("pop.example.jp", 995)}}},
         std::nullopt},
        {"nothing published", {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedResolver dns;
        // The outer optional records whether the callback ran at all; the inner one is the
        // lookup's result.
        std::optional<std::optional<MailServers>> got;
        lookUpServers(QStringLiteral("Taro@Example.JP"), &dns, [&](const std::optional<MailServers> &found) {
            EXPECT_FALSE(got) << "answered twice";
            got = found;
        });
        // All four service names are asked up front, before any answer arrives.
        EXPECT_EQ(dns.asked.size(), 4u);
        EXPECT_FALSE(got) << "answered before DNS did";
        dns.answerAll(c.records);
        ASSERT_TRUE(got);
        if (!c.servers) {
            EXPECT_FALSE(*got);
            continue;
        }
        ASSERT_TRUE(*got);
        EXPECT_EQ((*got)->pop3, c.servers->first);
        EXPECT_EQ((*got)->smtp, c.servers->second);
        // Servers found through DNS carry fixed defaults: the full address as user name, password
        // sign-in and no provider name.
        EXPECT_EQ((*got)->userName, UserNameForm::FullAddress);
        EXPECT_EQ((*got)->signIn, SignIn::Password);
        EXPECT_TRUE((*got)->provider.isEmpty());
    }

    // A known provider answers from the table, without DNS; no address asks
    // nothing and finds nothing.
    ScriptedResolver dns;
    // All three calls below must answer before the resolver is ever asked. That shows the table
    // hit, the unparsable address and the null resolver each call back at once.
    int answers = 0;
    lookUpServers(QStringLiteral("taro@gmail.com"), &dns, [&](const std::optional<MailServers> &found) {
        ++answers;
        EXPECT_TRUE(found && found->pop3 == u"pop.gmail.com:995");
    });
    lookUpServers(QStringLiteral("not an address"), &dns, [&](const std::optional<MailServers> &found) {
        ++answers;
        EXPECT_FALSE(found);
    });
    // A null resolver is accepted and gives no servers rather than a lookup.
    lookUpServers(QStringLiteral("taro@example.jp"), nullptr, [&](const std::optional<MailServers> &found) {
        ++answers;
        EXPECT_FALSE(found);
    });
    EXPECT_EQ(answers, 3);
    // Neither the table entry nor the bad address queried DNS.
    EXPECT_TRUE(dns.asked.empty());
}

// The guidance depends on both the refusal text and the host. The same words from an unrecognised
// host fall back to the generic check of user name and password.
TEST(LoginGuidance, KnownRefusalsSayWhatToDo)
{
    struct Case {
        const char *answer;
        const char *host;
        const char16_t *says; // a part of the guidance
    };
    const Case cases[] = {
        {"[AUTH] Application-specific password required: https://support.google.com/accounts/answer/185833",
         "pop.gmail.com", u"アプリ パスワードを作成"},
        {"[AUTH] Web login required: https://support.google.com/mail/answer/78754", "pop.gmail.com",
         u"ブラウザで Gmail にログイン"},
        {"535-5.7.8 Username and Password not accepted. For more information, go to", "smtp.gmail.com",
         u"アプリ パスワードを作成"},
        {"[AUTH] Username and password not accepted.", "pop.googlemail.com", u"POP を有効に"},
        {"535 5.7.139 Authentication unsuccessful, basic authentication is disabled.", "smtp.office365.com",
         u"Microsoft のサインイン"},
        {"[AUTH] Authentication failure", "outlook.office365.com", u"Microsoft のサインイン"},
        {"[AUTH] Authentication failure", "smtp-mail.outlook.com", u"Microsoft のサインイン"},
        // The same words from another server: the generic advice.
        {"[AUTH] Authentication failure", "pop.example.jp", u"ユーザー名（ID）とパスワードを確認"},
        {"Username and Password not accepted", "pop.example.jp", u"ユーザー名（ID）とパスワードを確認"},
        {"[AUTH] Authentication failure", "outlook.example.jp", u"ユーザー名（ID）とパスワードを確認"},
        {"", "", u"メールアドレス全体がユーザー名"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.host << ": " << c.answer);
        const QString text = loginGuidance(QString::fromUtf8(c.answer), QString::fromUtf8(c.host));
        // Only a fragment is required, so the rest of the wording may change without breaking the
        // test.
        EXPECT_TRUE(text.contains(QStringView(c.says))) << s(text);
    }
}
