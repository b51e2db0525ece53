// The encryption rules of POP3 and SMTP: a refused upgrade stops the work, a
// server that spoke TLS and no longer offers it is refused, a password goes
// in clear to another host only with the user's consent, and a certificate
// that can not be verified is shown and may be trusted, exactly that one.
#include "mail/pop3client.h"
#include "mail/smtpsender.h"
#include "mail/truststore.h"
#include "support/dovecot.h"
#include "support/serverprocess.h"
#include "support/smtpsink.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <optional>

using namespace norvik;
using namespace norvik::mail;
using norvik::testing::Dovecot;
using norvik::testing::ServerProcess;
using norvik::testing::SmtpSink;
using norvik::testing::SuiteCertificates;
using norvik::testing::TestCertificate;

namespace {

// Gives a Status's message as a std::string, so failing assertions can print it after <<.
std::string text(const Status &s)
{
    return s.message().toStdString();
}

// Questions answered from a queue (No when it is empty), recorded.
class Questions : public MessageBoxes {
public:
    // Records the request before looking at the queue, so asked counts every question, including
    // those answered No because the queue ran out.
    MessageAnswer ask(const MessageRequest &request) override
    {
        asked << request;
        if (answers.empty())
            return MessageAnswer::No;
        // Answers are used up in order: a queue of {Yes, Yes} answers the first two questions with
        // Yes and any third with No.
        const MessageAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    // Every request in the order it was asked; tests read its size, texts, titles and buttons.
    QList<MessageRequest> asked;
    std::deque<MessageAnswer> answers;
};

// Answers as a reflexive Enter does: with the box's default answer (yes,
// the first button, when the box names none), recorded.
class PressesEnter : public MessageBoxes {
public:
    MessageAnswer ask(const MessageRequest &request) override
    {
        asked << request;
        // Worked cases: a box naming No as its default gets No; a YesNo or YesNoCancel box naming
        // none gets Yes; any other box naming none, such as one with only Ok, gets Ok.
        return request.defaultAnswer.value_or(request.buttons == MessageButtons::YesNo ||
                                                      request.buttons == MessageButtons::YesNoCancel
                                                  ? MessageAnswer::Yes
                                                  : MessageAnswer::Ok);
    }
    QList<MessageRequest> asked;
};

// What the sink was told beyond the greeting (EHLO, which asks what the
// server offers).
QStringList beyondGreeting(const SmtpSink &sink)
{
    // removeAll drops every EHLO, so an empty result means the client said nothing to the sink
    // beyond asking what it offers.
    QStringList commands = sink.commands();
    commands.removeAll(QStringLiteral("EHLO"));
    return commands;
}

QString fingerprintOf(const QSslCertificate &c)
{
    // Runs the hex SHA-256 digest through the store's own formatting, so the result can be
    // searched for in a question's text exactly as the store writes it.
    return TrustStore::fingerprint(c.digest(QCryptographicHash::Sha256).toHex());
}

// The one mail every SMTP case sends; its last field is left empty.
const OutgoingMail kMail{QStringLiteral("c@example.jp"),
                         QStringLiteral("me@example.jp"),
                         QStringLiteral("件名"),
                         QStringLiteral("本文"),
                         {}};

// Certificates are made once for the whole suite; each test gets a fresh temporary folder, a store
// whose file lies in it, and its own question queue.
class Trust : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certificates.make({{QStringLiteral("home-server"), QStringLiteral("IP:127.0.0.1")},
                           {QStringLiteral("impostor"), QStringLiteral("IP:127.0.0.1")},
                           {QStringLiteral("elsewhere"), QStringLiteral("DNS:mail.elsewhere.invalid")}});
    }
    static void TearDownTestSuite() { certificates.clear(); }
    void SetUp() override
    {
        // If making the certificates failed, every test stops here with the reason.
        ASSERT_TRUE(certificates.ready()) << certificates.error();
        // The store asks through the queue by default; tests that mimic automatic checking pass
        // nullptr instead.
        store.setQuestions(&questions);
    }

    static ServerAddress local(quint16 port, bool implicitTls = false)
    {
        // The tests pass the same implicitTls flag when they look a server up in the store as when
        // they connect to it.
        return ServerAddress{QStringLiteral("127.0.0.1"), port, implicitTls};
    }
    Pop3Client::Options pop3()
    {
        Pop3Client::Options o;
        o.timeoutMs = 10000;
        // Points at the fixture's store; tests with a store of their own overwrite this field
        // after the call.
        o.trust = &store;
        return o;
    }
    SmtpOptions smtp(const QString &user = QString())
    {
        SmtpOptions o;
        o.timeoutMs = 10000;
        o.trust = &store;
        // The user is empty unless given; tests that authenticate pass alice, and pw is the
        // password the sinks started with --auth alice:pw accept.
        o.user = user;
        o.password = QStringLiteral("pw");
        return o;
    }
    void startScripted(ServerProcess &server, const QStringList &args)
    {
        // The scripted server runs under the configured Python, and the extra arguments choose
        // what it offers and how it answers.
        ASSERT_TRUE(server.start(QStringLiteral(NORVIK_PYTHON),
                                 QStringList{QStringLiteral(NORVIK_TESTS_DIR "/servers/scripted_pop3.py")} + args))
            << server.error().toStdString();
    }
    // Pins `certificate` for the server as the user's earlier decision.
    void pin(TrustStore &in, const ServerAddress &server, const TestCertificate &certificate)
    {
        // One Yes answers the certificate question, which writes the pin; clearing asked
        // afterwards lets the caller count only its own questions.
        questions.answers = {MessageAnswer::Yes};
        ASSERT_TRUE(in.askCertificate(server, QStringLiteral("POP3"), certificate.certificate, false, QString()));
        questions.asked.clear();
    }

    static inline SuiteCertificates certificates;
    // Indexes follow the order of the list given to make in SetUpTestSuite.
    static const TestCertificate &first() { return certificates[0]; }
    static const TestCertificate &second() { return certificates[1]; }
    static const TestCertificate &otherName() { return certificates[2]; }

    // Declared before store, so the folder exists when the store is built from a path inside it.
    QTemporaryDir data;
    TrustStore store{data.filePath(QStringLiteral("trust.ini"))};
    Questions questions;
};

TEST_F(Trust, RefusedUpgradeStopsBeforeAnythingElseIsSent)
{
    // POP3: STLS offered, then refused.
    ServerProcess pop;
    // --stls offers STLS among the capabilities, and --err STLS makes the server answer that
    // command with an error.
    startScripted(pop, {QStringLiteral("--stls"), QStringLiteral("--err"), QStringLiteral("STLS")});
    Pop3Client client(pop3());
    const Status c = client.connectToServer(local(pop.port()));
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(c.message().startsWith(QStringLiteral("暗号化通信を開始できませんでした。"))) << text(c);
    // Login on the failed client must fail too; the server log below shows USER and PASS never
    // reached it.
    EXPECT_FALSE(client.login(QStringLiteral("user"), QStringLiteral("secret"), false).ok());
    pop.stop();
    // The scripted server logs each client line, prefixed C:, to its standard error, which is read
    // after it has stopped.
    const QByteArray seen = pop.standardError();
    EXPECT_TRUE(seen.contains("C: STLS")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("USER") || seen.contains("PASS")) << seen.toStdString();

    // SMTP: STARTTLS and AUTH offered, STARTTLS answered 454.
    SmtpSink sink;
    // The sink serves TLS with the first certificate but answers STARTTLS with 454, and offers
    // AUTH for alice.
    ASSERT_TRUE(sink.start({QStringLiteral("--tls"), first().certFile, first().keyFile,
                            QStringLiteral("--refuse-starttls"), QStringLiteral("--auth"), QStringLiteral("alice:pw")}))
        << sink.error().toStdString();
    const Status s = sendMail(sink.address(), kMail, smtp(QStringLiteral("alice")));
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.message().contains(u"STARTTLS")) << text(s);
    // Exactly two commands: the capability question and the refused upgrade, so neither AUTH nor
    // MAIL followed.
    EXPECT_EQ(sink.commands(), (QStringList{QStringLiteral("EHLO"), QStringLiteral("STARTTLS")}));
    EXPECT_TRUE(sink.messages().isEmpty());
    // A refused upgrade is an error, not a trust question: nothing is asked.
    EXPECT_TRUE(questions.asked.isEmpty());
}

// Bytes that follow the server's yes to STARTTLS in clear text would be
// read as if they came over TLS: the upgrade stops there, nothing else is
// said, and the password never goes out.
TEST_F(Trust, TextInjectedAfterTheUpgradeAnswerStopsTheWork)
{
    ServerProcess server;
    ASSERT_TRUE(
        server.start(QStringLiteral(NORVIK_PYTHON), {QStringLiteral(NORVIK_TESTS_DIR "/servers/scripted_smtp.py"),
                                                     QStringLiteral("--starttls-injected")}))
        << server.error().toStdString();
    const Status s = sendMail(QStringLiteral("127.0.0.1:%1").arg(server.port()), kMail, smtp(QStringLiteral("alice")));
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.message().contains(u"余分なデータ")) << text(s);
    server.stop();
    const QByteArray seen = server.standardError();
    EXPECT_TRUE(seen.contains("C: STARTTLS")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("C: AUTH") || seen.contains("C: MAIL")) << seen.toStdString();
    // One EHLO only: the second one, which follows a finished upgrade, never came.
    EXPECT_EQ(seen.count("C: EHLO"), 1) << seen.toStdString();
    EXPECT_TRUE(questions.asked.isEmpty());
}

TEST_F(Trust, ServerThatSpokeTlsAndOffersNoneIsRefusedUntilTheUserAgrees)
{
    ServerProcess pop, accepted;
    startScripted(pop, {});
    startScripted(accepted, {});
    SmtpSink sink;
    ASSERT_TRUE(sink.start()) << sink.error().toStdString();
    // Marks all three servers as having spoken TLS before; none of them offers it now.
    store.tlsEstablished(local(pop.port()));
    store.tlsEstablished(local(accepted.port()));
    store.tlsEstablished(local(sink.port()));

    // Nobody to ask (automatic checking), then the user says no: refused,
    // nothing but the capability question reached the server.
    for (bool ask : {false, true}) {
        SCOPED_TRACE(ask ? "asked, no" : "not asked");
        // With no questions object the store can not ask and refuses; with the queue empty, the
        // one question per protocol gets No.
        store.setQuestions(ask ? &questions : nullptr);
        Pop3Client client(pop3());
        const Status c = client.connectToServer(local(pop.port()));
        ASSERT_FALSE(c.ok());
        EXPECT_TRUE(c.message().contains(u"暗号化通信を提供しなくなりました")) << text(c);
        const Status s = sendMail(sink.address(), kMail, smtp());
        ASSERT_FALSE(s.ok());
        EXPECT_TRUE(s.message().contains(u"暗号化通信を提供しなくなりました")) << text(s);
        // asked is not cleared between passes: the first pass adds 0, the second adds one for POP3
        // and one for SMTP, giving 2.
        EXPECT_EQ(questions.asked.size(), ask ? 2 : 0);
    }
    pop.stop();
    const QByteArray seen = pop.standardError();
    EXPECT_TRUE(seen.contains("C: CAPA")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("USER")) << seen.toStdString();
    // Only EHLO reached the sink in both passes.
    EXPECT_TRUE(beyondGreeting(sink).isEmpty()) << sink.commands().join(u' ').toStdString();

    // The user accepts the change: the work goes on, and is not asked again.
    questions.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
    Pop3Client client(pop3());
    ASSERT_TRUE(client.connectToServer(local(accepted.port())).ok());
    EXPECT_TRUE(client.login(QStringLiteral("user"), QStringLiteral("secret"), false).ok());
    ASSERT_TRUE(sendMail(sink.address(), kMail, smtp()).ok());
    EXPECT_EQ(sink.messages().size(), 1);
    // Four in all: the two refused in the loop and the two accepted here.
    EXPECT_EQ(questions.asked.size(), 4);
    // A store read anew from the file shows the acceptance was written: the sink's entry no longer
    // says it spoke TLS.
    EXPECT_FALSE(TrustStore(store.file()).entry(local(sink.port())).spokeTls);
}

TEST_F(Trust, PasswordInClearToAnotherHostNeedsConsentOnce)
{
    // Treats every host as another one, so the local servers need consent before a password goes
    // in clear.
    store.isLoopback = [](const QString &) { return false; };
    ServerProcess pop, refused;
    startScripted(pop, {});
    startScripted(refused, {});
    SmtpSink sink;
    ASSERT_TRUE(sink.start({QStringLiteral("--auth"), QStringLiteral("alice:pw")})) << sink.error().toStdString();

    // No: nothing of the login goes out.
    {
        Pop3Client client(pop3());
        ASSERT_TRUE(client.connectToServer(local(refused.port())).ok());
        const Status l = client.login(QStringLiteral("user"), QStringLiteral("secret"), false);
        ASSERT_FALSE(l.ok());
        const Status s = sendMail(sink.address(), kMail, smtp(QStringLiteral("alice")));
        ASSERT_FALSE(s.ok());
        // The empty queue answers both questions No; each is a Yes/No question warning that the
        // password goes unencrypted.
        ASSERT_EQ(questions.asked.size(), 2);
        for (const MessageRequest &q : questions.asked) {
            EXPECT_TRUE(q.text.contains(u"パスワードが暗号化されずに送られます")) << q.text.toStdString();
            EXPECT_EQ(q.buttons, MessageButtons::YesNo);
        }
        refused.stop();
        const QByteArray seen = refused.standardError();
        EXPECT_TRUE(seen.contains("C: CAPA")) << seen.toStdString();
        EXPECT_FALSE(seen.contains("USER") || seen.contains("PASS")) << seen.toStdString();
        EXPECT_TRUE(beyondGreeting(sink).isEmpty()) << sink.commands().join(u' ').toStdString();
        EXPECT_TRUE(sink.messages().isEmpty());
    }

    // Yes: sent, and remembered with the server's entry.
    questions.asked.clear();
    questions.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
    // Two rounds with two Yes answers: only the first round asks, once per protocol, and the
    // second goes through on the consent already given.
    for (int round = 0; round < 2; ++round) {
        Pop3Client client(pop3());
        ASSERT_TRUE(client.connectToServer(local(pop.port())).ok());
        const Status l = client.login(QStringLiteral("user"), QStringLiteral("secret"), false);
        EXPECT_TRUE(l.ok()) << text(l);
        const Status s = sendMail(sink.address(), kMail, smtp(QStringLiteral("alice")));
        EXPECT_TRUE(s.ok()) << text(s);
    }
    EXPECT_EQ(questions.asked.size(), 2);
    EXPECT_EQ(sink.messages().size(), 2);
    EXPECT_TRUE(sink.commands().contains(QStringLiteral("AUTH")));
    // Read back from the file: the consent was stored with the POP3 server's entry.
    EXPECT_TRUE(TrustStore(store.file()).entry(local(pop.port())).clearTextConsent);

    // APOP sends no password: no question. Taking the consent back asks again.
    questions.asked.clear();
    Pop3Client apop(pop3());
    ASSERT_TRUE(apop.connectToServer(local(pop.port())).ok());
    // Consent is withdrawn after the connection is open and before login, so the login must
    // consult the store at that point.
    ASSERT_TRUE(store.setClearTextConsent(local(pop.port()), false).ok());
    // The third argument true asks for APOP, which sends no password in clear, so no question is
    // asked.
    EXPECT_TRUE(apop.login(QStringLiteral("user"), QStringLiteral("secret"), true).ok());
    EXPECT_TRUE(questions.asked.isEmpty());
    Pop3Client plain(pop3());
    ASSERT_TRUE(plain.connectToServer(local(pop.port())).ok());
    // The queue is empty after the two Yes answers, so this question gets No and the plain login
    // fails.
    EXPECT_FALSE(plain.login(QStringLiteral("user"), QStringLiteral("secret"), false).ok());
    EXPECT_EQ(questions.asked.size(), 1);
}

TEST_F(Trust, SelfSignedCertificateIsShownAndTrustedThenAChangeIsAWarning)
{
    struct Case {
        const char *name;
        bool smtp;
        bool implicit;
    };
    for (const Case &k : {Case{"POP3 STLS", false, false}, Case{"POP3S", false, true},
                          Case{"SMTP STARTTLS", true, false}, Case{"SMTPS", true, true}}) {
        SCOPED_TRACE(k.name);
        // A store of its own per case: the system may hand a later server a
        // port an earlier case pinned.
        QTemporaryDir caseData;
        TrustStore caseStore{caseData.filePath(QStringLiteral("trust.ini"))};
        caseStore.setQuestions(&questions);
        questions.asked.clear();
        Dovecot dovecot, impostor;
        SmtpSink sink, impostorSink;
        // Starts the sink for SMTP cases or Dovecot for POP3 ones, with certificate c; in any one
        // case only one of d and s runs.
        auto start = [&](Dovecot &d, SmtpSink &s, const TestCertificate &c) {
            if (k.smtp) {
                QStringList args{QStringLiteral("--tls"), c.certFile, c.keyFile};
                if (k.implicit)
                    args << QStringLiteral("--implicit-tls");
                return s.start(args);
            }
            return d.start(QStringLiteral("alice"), QStringLiteral("secret1"),
                           Dovecot::Tls{c.certFile, c.keyFile, k.implicit});
        };
        auto port = [&](Dovecot &d, SmtpSink &s) { return k.smtp ? s.port() : d.port(); };
        // One connection, a login and a send: ok, or the failure.
        auto work = [&](Dovecot &d, SmtpSink &s) {
            const ServerAddress a = local(port(d, s), k.implicit);
            if (k.smtp) {
                SmtpOptions o = smtp();
                o.trust = &caseStore;
                return sendMail((k.implicit ? QStringLiteral("smtps://") : QString()) +
                                    QStringLiteral("127.0.0.1:%1").arg(a.port),
                                kMail, o);
            }
            Pop3Client::Options o = pop3();
            o.trust = &caseStore;
            Pop3Client client(o);
            // A refused connection returns its status at once; login is tried only on an open one.
            if (Status c = client.connectToServer(a); !c.ok())
                return c;
            EXPECT_TRUE(client.isEncrypted());
            return client.login(QStringLiteral("alice"), QStringLiteral("secret1"), false);
        };
        ASSERT_TRUE(start(dovecot, sink, first()));

        // Shown with its names, validity and fingerprint; refused: nothing.
        questions.answers = {MessageAnswer::Cancel};
        EXPECT_FALSE(work(dovecot, sink).ok());
        ASSERT_EQ(questions.asked.size(), 1);
        const MessageRequest shown = questions.asked.first();
        // Three buttons: Yes trusts for good, No only for this run (shown further down), Cancel
        // refuses.
        EXPECT_EQ(shown.buttons, MessageButtons::YesNoCancel);
        EXPECT_TRUE(shown.text.contains(fingerprintOf(first().certificate))) << shown.text.toStdString();
        EXPECT_TRUE(shown.text.contains(u"home-server"));
        EXPECT_TRUE(shown.text.contains(u"有効期間"));
        EXPECT_TRUE(sink.messages().isEmpty());

        // Trusted for good: the work runs; the next time nothing is asked.
        questions.answers = {MessageAnswer::Yes};
        const Status trusted = work(dovecot, sink);
        EXPECT_TRUE(trusted.ok()) << text(trusted);
        EXPECT_TRUE(work(dovecot, sink).ok());
        // Two questions in all: the refused one and the one answered Yes; the repeat asked
        // nothing.
        EXPECT_EQ(questions.asked.size(), 2);
        const ServerTrust saved = TrustStore(caseStore.file()).entry(local(port(dovecot, sink), k.implicit));
        // Read back from the file, the pin is the hex SHA-256 digest of the certificate.
        EXPECT_EQ(saved.pinnedSha256, first().certificate.digest(QCryptographicHash::Sha256).toHex());
        EXPECT_TRUE(saved.spokeTls);
        if (k.smtp) {
            // Two sends succeeded; the cancelled attempt sent none.
            EXPECT_EQ(sink.messages().size(), 2);
        }

        // Another certificate where the trusted one was: a warning, nothing
        // sent; automatic checking asks nothing.
        ASSERT_TRUE(start(impostor, impostorSink, second()));
        // The impostor serves the second certificate on its own port with the first pinned there,
        // so the store sees a changed certificate.
        pin(caseStore, local(port(impostor, impostorSink), k.implicit), first());
        questions.answers = {MessageAnswer::Cancel};
        const Status warned = work(impostor, impostorSink);
        ASSERT_FALSE(warned.ok());
        // pin cleared the question it answered, so the one counted here is the warning.
        ASSERT_EQ(questions.asked.size(), 1);
        EXPECT_EQ(questions.asked.first().title, u"警告");
        EXPECT_TRUE(questions.asked.first().text.contains(u"変わっています"));
        EXPECT_TRUE(questions.asked.first().text.contains(fingerprintOf(second().certificate)));
        caseStore.setQuestions(nullptr);
        // With no questions object the changed certificate is refused and the message points to
        // asking later; the count stays at 1.
        const Status quiet = work(impostor, impostorSink);
        ASSERT_FALSE(quiet.ok());
        EXPECT_TRUE(quiet.message().contains(TrustStore::askLaterHint())) << text(quiet);
        EXPECT_EQ(questions.asked.size(), 1);
        EXPECT_TRUE(impostorSink.messages().isEmpty());
        EXPECT_FALSE(impostorSink.commands().contains(QStringLiteral("MAIL")));

        // Trusted for this run only: not written down.
        caseStore.setQuestions(&questions);
        // No trusts the changed certificate for this run: the store in memory holds the second
        // digest, while the file still holds the first.
        questions.answers = {MessageAnswer::No};
        EXPECT_TRUE(work(impostor, impostorSink).ok());
        EXPECT_EQ(caseStore.pinFor(local(port(impostor, impostorSink), k.implicit)),
                  second().certificate.digest(QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(TrustStore(caseStore.file()).pinFor(local(port(impostor, impostorSink), k.implicit)),
                  first().certificate.digest(QCryptographicHash::Sha256).toHex());
    }
}

TEST_F(Trust, EnterOnAnyQuestionSendsNothing)
{
    Dovecot dovecot;
    ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"),
                              Dovecot::Tls{first().certFile, first().keyFile, false}))
        << dovecot.error().toStdString();
    ServerProcess pop;
    startScripted(pop, {});
    SmtpSink tlsSink, plainSink;
    ASSERT_TRUE(tlsSink.start({QStringLiteral("--tls"), first().certFile, first().keyFile, QStringLiteral("--auth"),
                               QStringLiteral("alice:pw")}))
        << tlsSink.error().toStdString();
    ASSERT_TRUE(plainSink.start({QStringLiteral("--auth"), QStringLiteral("alice:pw")}))
        << plainSink.error().toStdString();
    // The hex digest of the second certificate, in the form a pin is stored.
    const QByteArray secondPin = second().certificate.digest(QCryptographicHash::Sha256).toHex();

    struct Case {
        const char *name;
        bool tls;             // the server speaks TLS (first()'s certificate); otherwise plain
        bool pinSecond;       // the user trusted another certificate for the server before
        bool spokeTls;        // the server spoke TLS before
        const char16_t *says; // in the question
    };
    for (const Case &k : {Case{"certificate", true, false, false, u"自己署名の証明書です"},
                          Case{"changed certificate", true, true, false, u"変わっています"},
                          Case{"no longer encrypted", false, false, true, u"暗号化通信を提供しなくなりました"},
                          Case{"password in clear", false, false, false, u"パスワードが暗号化されずに送られます"}}) {
        for (bool viaSmtp : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (viaSmtp ? ", SMTP" : ", POP3"));
            QTemporaryDir caseData;
            TrustStore caseStore{caseData.filePath(QStringLiteral("trust.ini"))};
            // Counts the local servers as other hosts, so the plain cases reach the password
            // question.
            caseStore.isLoopback = [](const QString &) { return false; };
            // SMTP cases use tlsSink or plainSink, and POP3 cases Dovecot or the scripted server,
            // depending on whether the case speaks TLS.
            const ServerAddress server =
                local(viaSmtp ? (k.tls ? tlsSink.port() : plainSink.port()) : (k.tls ? dovecot.port() : pop.port()));
            if (k.pinSecond) {
                // The second certificate is pinned through a real question while the server shows
                // the first, so the work meets a changed certificate.
                questions.answers = {MessageAnswer::Yes};
                caseStore.setQuestions(&questions);
                ASSERT_TRUE(
                    caseStore.askCertificate(server, QStringLiteral("POP3"), second().certificate, false, QString()));
            }
            if (k.spokeTls)
                caseStore.tlsEstablished(server);
            PressesEnter enter;
            caseStore.setQuestions(&enter);

            Status s;
            if (viaSmtp) {
                SmtpOptions o = smtp(QStringLiteral("alice"));
                o.trust = &caseStore;
                s = sendMail(QStringLiteral("127.0.0.1:%1").arg(server.port), kMail, o);
            } else {
                Pop3Client::Options o = pop3();
                o.trust = &caseStore;
                Pop3Client client(o);
                s = client.connectToServer(server);
                if (s.ok())
                    s = client.login(QStringLiteral("alice"), QStringLiteral("secret1"), false);
            }
            // Every case must fail on the default answer; for the password question, with Yes and
            // No, a Yes would send, so that case passes only if the question names a refusing
            // default.
            EXPECT_FALSE(s.ok());
            ASSERT_EQ(enter.asked.size(), 1);
            EXPECT_TRUE(enter.asked[0].text.contains(k.says)) << enter.asked[0].text.toStdString();
            const ServerTrust kept = TrustStore(caseStore.file()).entry(server);
            // Nothing about the server may change: the pin stays the one set up, or none, both in
            // memory and in the file.
            EXPECT_EQ(caseStore.pinFor(server), k.pinSecond ? secondPin : QByteArray());
            EXPECT_EQ(kept.pinnedSha256, k.pinSecond ? secondPin : QByteArray());
            EXPECT_FALSE(kept.clearTextConsent);
            // If the server was marked as having spoken TLS, the mark is still there.
            EXPECT_TRUE(kept.spokeTls || !k.spokeTls);
        }
    }

    pop.stop();
    const QByteArray popSaw = pop.standardError();
    // Across all cases the scripted POP3 server never saw a login command.
    EXPECT_FALSE(popSaw.contains("USER") || popSaw.contains("PASS")) << popSaw.toStdString();
    for (SmtpSink *sink : {&tlsSink, &plainSink}) {
        EXPECT_TRUE(sink->messages().isEmpty());
        const QStringList commands = sink->commands();
        EXPECT_FALSE(commands.contains(QStringLiteral("AUTH")) || commands.contains(QStringLiteral("MAIL")))
            << commands.join(u' ').toStdString();
    }
    // The log shows logins: after the one the user allows, one.
    questions.answers = {MessageAnswer::No};
    Pop3Client allowed(pop3());
    ASSERT_TRUE(allowed.connectToServer(local(dovecot.port())).ok());
    ASSERT_TRUE(allowed.login(QStringLiteral("alice"), QStringLiteral("secret1"), false).ok());
    allowed.abort();
    // Dovecot logs each login; a count of one means none of the Enter cases before sent a login.
    EXPECT_EQ(dovecot.stopAndReadLog().count("Login: user=<alice>"), 1);
}

// Why a certificate could not be verified, in Japanese: Qt's (POP3) and
// OpenSSL's (SMTP) reasons alike, the name too when it is another.
TEST_F(Trust, QuestionSaysWhyInJapanese)
{
    Dovecot dovecot;
    // Implicit TLS with the certificate named for another host: the question must give both
    // reasons.
    ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"),
                              Dovecot::Tls{otherName().certFile, otherName().keyFile, true}))
        << dovecot.error().toStdString();
    SmtpSink sink;
    // Without --implicit-tls the sink is reached by STARTTLS.
    ASSERT_TRUE(sink.start({QStringLiteral("--tls"), otherName().certFile, otherName().keyFile}))
        << sink.error().toStdString();
    const QString selfSigned = QStringLiteral("自己署名の証明書です（信頼できる発行元の署名がありません）。");
    const QString otherHost = QStringLiteral("証明書の名前がサーバー名と一致しません。");
    // Both certificate questions are cancelled, so both attempts fail.
    questions.answers = {MessageAnswer::Cancel, MessageAnswer::Cancel};
    Pop3Client client(pop3());
    const Status p = client.connectToServer(local(dovecot.port(), true));
    const Status s = sendMail(sink.address(), kMail, smtp());
    ASSERT_EQ(questions.asked.size(), 2);
    for (const MessageRequest &q : questions.asked) {
        // section takes the second line of the question's text, which is where the reason stands.
        const QString why = q.text.section(u'\n', 1, 1);
        EXPECT_TRUE(why.startsWith(u"理由: ") && why.contains(selfSigned) && why.contains(otherHost))
            << q.text.toStdString();
        // None of the library's English wording may appear in the text.
        EXPECT_FALSE(q.text.contains(u"self", Qt::CaseInsensitive)) << q.text.toStdString();
    }
    for (const Status &refused : {p, s}) {
        EXPECT_FALSE(refused.ok());
        // The refusal messages carry the name mismatch as well.
        EXPECT_TRUE(refused.message().contains(otherHost)) << text(refused);
    }

    // A kind with no sentence of its own: a general one with the library's
    // words; each kind once.
    const QList<QSslError> errors{QSslError(QSslError::SelfSignedCertificate), QSslError(QSslError::OcspTryLater),
                                  QSslError(QSslError::SelfSignedCertificate)};
    // Worked case: three errors, two of them self-signed, give the self-signed sentence once,
    // followed by the general sentence with OcspTryLater's own errorString.
    EXPECT_EQ(TrustStore::certificateProblems(errors),
              TrustStore::certificateProblem(QSslError::SelfSignedCertificate) +
                  QStringLiteral("証明書を確認できません。（%1）").arg(errors[1].errorString()));
}

} // namespace
