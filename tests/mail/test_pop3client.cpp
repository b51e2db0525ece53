/*
 * Exercises the POP3 client against three kinds of server: a real Dovecot started for each test,
 * the same server with TLS using certificates made once per suite, and a scripted server process
 * whose command-line options produce faults on demand. Each test connects, logs in with USER/PASS,
 * APOP or a bearer token, then drives STAT, LIST, UIDL, RETR, DELE, prefetch and QUIT. It checks
 * the Status text by prefix and content, and what the server still holds afterwards. A following
 * command that gets its own answer is how the tests show that a session stayed in step after an
 * error. Clients get a short timeout, so a server that never answers fails a test within seconds.
 */
#include "mail/pop3client.h"
#include "support/dovecot.h"
#include "support/serverprocess.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace norvik;
using namespace norvik::mail;
using norvik::testing::Dovecot;
using norvik::testing::ServerProcess;
using norvik::testing::SuiteCertificates;
using norvik::testing::TestCertificate;

namespace {

// How long a client built by shortTimeout waits for a reply when a test passes no value of its
// own.
constexpr int kTestTimeoutMs = 3000;

// Turns a Status message into a std::string so it can be streamed into a gtest failure message.
std::string text(const Status &s)
{
    return s.message().toStdString();
}

// The loopback address at `port`. implicitTls true starts TLS at once (POP3S), where false leaves
// encryption to STLS.
ServerAddress local(quint16 port, bool implicitTls = false)
{
    return ServerAddress{QStringLiteral("127.0.0.1"), port, implicitTls};
}

Pop3Client::Options shortTimeout(int ms = kTestTimeoutMs)
{
    Pop3Client::Options o;
    o.timeoutMs = ms;
    return o;
}

// A message with CR LF line ends, lines starting with dots among them.
QByteArray dottedMessage()
{
    // On the wire the lines ".", "..", ".leading dot" and "..." must be dot-stuffed, since a lone
    // "." ends a multi-line reply. Getting these bytes back unchanged shows the client removes
    // exactly one leading dot.
    return "From: sender@example.jp\r\n"
           "To: alice@example.jp\r\n"
           "Subject: dots\r\n"
           "\r\n"
           ".\r\n"
           "..\r\n"
           ".leading dot\r\n"
           "middle . line\r\n"
           "...\r\n";
}

// Adds lines until the message reaches at least 1 MiB, so it can overshoot by less than one line.
// Every seventh line starts with a dot. Example: i = 0 gives ".0 " plus 70 'a' and CR LF, which is
// 75 bytes, while i = 1 gives "1 " plus 70 'b' and CR LF, which is 74 bytes.
QByteArray largeMessage()
{
    QByteArray m = "From: sender@example.jp\r\nSubject: large\r\n\r\n";
    int i = 0;
    while (m.size() < 1024 * 1024) {
        m += (i % 7 == 0 ? "." : "") + QByteArray::number(i) + ' ' + QByteArray(70, char('a' + i % 26)) + "\r\n";
        ++i;
    }
    return m;
}

TEST(Pop3Apop, DigestMatchesTheRfc1939Example)
{
    // A fixed greeting timestamp and password checked against their known digest, written as 32
    // lower-case hex digits.
    EXPECT_EQ(Pop3Client::apopDigest("<1896.697170952@dbc.mtview.ca.us>", "tanstaaf"),
              QByteArray("c4c9334bac560ecc979e58001b3e22fb"));
}

// ---------------------------------------------------------------------------
// Against a real Dovecot.

class DovecotPop3 : public ::testing::Test {
protected:
    // The single password used both by SetUp and by connectAndLogin.
    static constexpr const char *kPassword = "secret1";

    // Every test gets a fresh server with the one user alice and an empty mailbox.
    void SetUp() override
    {
        ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QLatin1String(kPassword))) << dovecot.error().toStdString();
    }

    // A fatal assertion here ends only this helper, not the calling test.
    void connectAndLogin(Pop3Client &client, bool apop = false)
    {
        ASSERT_TRUE(client.connectToServer(local(dovecot.port())).ok());
        const Status s = client.login(QStringLiteral("alice"), QLatin1String(kPassword), apop);
        ASSERT_TRUE(s.ok()) << text(s);
    }

    Dovecot dovecot;
};

TEST_F(DovecotPop3, LogsInWithUserPassAndWithApop)
{
    // Both rounds use the same server, and a message is added in each round, so STAT always finds
    // at least one.
    for (bool apop : {false, true}) {
        SCOPED_TRACE(apop ? "APOP" : "USER/PASS");
        ASSERT_TRUE(dovecot.addMessage("Subject: one\r\n\r\nbody\r\n")) << dovecot.error().toStdString();
        Pop3Client client(shortTimeout());
        connectAndLogin(client, apop);
        // A non-empty timestamp shows the greeting carried one that APOP can use.
        EXPECT_FALSE(client.apopTimestamp().isEmpty());
        EXPECT_FALSE(client.isEncrypted());
        int count = -1;
        qint64 octets = -1;
        ASSERT_TRUE(client.stat(count, octets).ok());
        EXPECT_GE(count, 1);
        EXPECT_TRUE(client.quit().ok());
        EXPECT_FALSE(client.isConnected());
    }
}

TEST(DovecotLogin, WrongPasswordFailsClearlyAndTheSessionStaysInStep)
{
    // A fresh server for each case: Dovecot slows down repeated failures
    // from one address.
    const QString wrong = QStringLiteral("wrong-pass-xyz");
    for (bool apop : {false, true}) {
        SCOPED_TRACE(apop ? "APOP" : "USER/PASS");
        Dovecot dovecot;
        ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"))) << dovecot.error().toStdString();
        Pop3Client client(shortTimeout());
        ASSERT_TRUE(client.connectToServer(local(dovecot.port())).ok());
        const Status s = client.login(QStringLiteral("alice"), wrong, apop);
        ASSERT_FALSE(s.ok());
        // The message starts with the fixed login-failure line, names host:port, quotes the
        // server's -ERR, and never contains the password that was tried.
        EXPECT_TRUE(s.message().startsWith(QStringLiteral("ログインできませんでした。\n"))) << text(s);
        EXPECT_TRUE(s.message().contains(QStringLiteral("127.0.0.1:%1").arg(dovecot.port()))) << text(s);
        EXPECT_TRUE(s.message().contains(QStringLiteral("-ERR"))) << text(s);
        EXPECT_FALSE(s.message().contains(wrong)) << text(s);
        // Still connected and in step: the next reply is the one to the next command.
        EXPECT_TRUE(client.isConnected());
        int count = 0;
        qint64 octets = 0;
        // After the failed login, STAT must get its own -ERR, tagged "(STAT)". That shows no
        // earlier reply was left unread on the wire.
        const Status st = client.stat(count, octets);
        EXPECT_FALSE(st.ok());
        EXPECT_TRUE(st.message().contains(QStringLiteral("(STAT): -ERR"))) << text(st);
        EXPECT_TRUE(client.quit().ok());
    }
}

TEST_F(DovecotPop3, StatListUidlRetrieveAreByteExact)
{
    // A plain message, the dotted one and the 1 MiB one, so all three paths are checked.
    const QList<QByteArray> messages{"From: a@example.jp\r\nSubject: plain\r\n\r\nhello\r\n", dottedMessage(),
                                     largeMessage()};
    for (const QByteArray &m : messages)
        ASSERT_TRUE(dovecot.addMessage(m)) << dovecot.error().toStdString();

    Pop3Client client(shortTimeout());
    connectAndLogin(client);

    int count = 0;
    qint64 octets = 0;
    ASSERT_TRUE(client.stat(count, octets).ok());
    EXPECT_EQ(count, 3);
    // The octet total equals the sum of the raw sizes, because the messages are stored with CR LF
    // line ends.
    EXPECT_EQ(octets, messages[0].size() + messages[1].size() + messages[2].size());

    QList<qint64> sizes;
    ASSERT_TRUE(client.list(sizes).ok());
    ASSERT_EQ(sizes.size(), 3);

    QStringList uids;
    bool supported = false;
    ASSERT_TRUE(client.uidl(uids, supported).ok());
    EXPECT_TRUE(supported);
    ASSERT_EQ(uids.size(), 3);
    EXPECT_FALSE(uids[0].isEmpty());
    EXPECT_NE(uids[0], uids[1]);
    EXPECT_NE(uids[1], uids[2]);

    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(sizes[n - 1], messages[n - 1].size());
        QByteArray got;
        // Each message is retrieved with the size LIST gave and must come back byte for byte.
        const Status s = client.retrieve(n, sizes[n - 1], got);
        ASSERT_TRUE(s.ok()) << text(s);
        EXPECT_TRUE(got == messages[n - 1]) << "got " << got.size() << " bytes, expected " << messages[n - 1].size();
    }
    EXPECT_TRUE(client.quit().ok());
    // QUIT without any DELE leaves all three messages on the server.
    EXPECT_EQ(dovecot.remainingMessages().size(), 3);
}

TEST_F(DovecotPop3, DeleIsCommittedByQuitOnly)
{
    // Quit sends QUIT, Abort calls abort(), and Destroy just lets the client go out of scope.
    enum class End { Quit, Abort, Destroy };
    const QByteArray first = "Subject: first\r\n\r\n1\r\n";
    const QByteArray second = "Subject: second\r\n\r\n2\r\n";
    ASSERT_TRUE(dovecot.addMessage(first)) << dovecot.error().toStdString();
    ASSERT_TRUE(dovecot.addMessage(second)) << dovecot.error().toStdString();
    // Abort and Destroy leave both messages, so every round starts alike.
    for (End end : {End::Abort, End::Destroy, End::Quit}) {
        SCOPED_TRACE(int(end));
        {
            Pop3Client client(shortTimeout());
            connectAndLogin(client);
            ASSERT_TRUE(client.dele(1).ok());
            // A second DELE of the same message is refused; the session goes on.
            const Status again = client.dele(1);
            EXPECT_FALSE(again.ok());
            EXPECT_TRUE(again.message().startsWith(QStringLiteral("サーバーのメールを削除できませんでした。")))
                << text(again);
            EXPECT_TRUE(client.isConnected());
            if (end == End::Quit)
                ASSERT_TRUE(client.quit().ok());
            else if (end == End::Abort)
                client.abort();
        }
        // Only after QUIT is message 1 gone. Both other endings leave first and second in place.
        const QList<QByteArray> remaining = dovecot.remainingMessages();
        if (end == End::Quit)
            EXPECT_EQ(remaining, QList<QByteArray>{second});
        else
            EXPECT_EQ(remaining, (QList<QByteArray>{first, second}));
    }
}

TEST_F(DovecotPop3, BatchedDeleAnswersEachNumber)
{
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(dovecot.addMessage("Subject: m" + QByteArray::number(i) + "\r\n\r\nbody\r\n"))
            << dovecot.error().toStdString();
    Pop3Client client(shortTimeout());
    connectAndLogin(client);
    // Message 2 is deleted first, so in the batch below the server refuses it.
    ASSERT_TRUE(client.dele(2).ok());
    // Dovecot takes pipelined commands: one batch, one answer per number, and
    // the refused one (already deleted) is not reported as deleted.
    QList<int> deleted;
    ASSERT_TRUE(client.dele(QList<int>{1, 2, 4}, deleted).ok());
    // The refused number 2 is left out of the list, and 1 and 4 are reported in order.
    EXPECT_EQ(deleted, (QList<int>{1, 4}));
    EXPECT_TRUE(client.isConnected());
    ASSERT_TRUE(client.quit().ok());
    // With 1, 2 and 4 deleted and committed by QUIT, only m3 remains.
    EXPECT_EQ(dovecot.remainingMessages(), QList<QByteArray>{"Subject: m3\r\n\r\nbody\r\n"});
}

TEST_F(DovecotPop3, PrefetchedMessagesArriveInTurn)
{
    QList<QByteArray> messages;
    for (int i = 1; i <= 3; ++i) {
        // Bodies of 20000, 40000 and 60000 bytes, so a prefetched reply can still be on its way
        // while later commands go out.
        messages << "Subject: m" + QByteArray::number(i) + "\r\n\r\n" + QByteArray(20000 * i, 'x') + "\r\n";
        ASSERT_TRUE(dovecot.addMessage(messages.back())) << dovecot.error().toStdString();
    }
    Pop3Client client(shortTimeout());
    connectAndLogin(client);
    QList<qint64> sizes;
    ASSERT_TRUE(client.list(sizes).ok());

    QByteArray got;
    ASSERT_TRUE(client.retrieve(1, sizes[0], got).ok());
    EXPECT_EQ(got, messages[0]);
    // Ask for 2 ahead; other commands in between still get their own answers.
    client.prefetch(2, sizes[1]);
    QList<int> deleted;
    // The DELE's answer comes after the prefetched RETR on the wire, yet it reaches this call and
    // not the next retrieve.
    ASSERT_TRUE(client.dele(QList<int>{1}, deleted).ok());
    EXPECT_EQ(deleted, QList<int>{1});
    ASSERT_TRUE(client.retrieve(2, sizes[1], got).ok());
    EXPECT_EQ(got, messages[1]);
    // A prefetched message that is not asked for next is dropped.
    client.prefetch(2, sizes[1]);
    ASSERT_TRUE(client.retrieve(3, sizes[2], got).ok());
    EXPECT_EQ(got, messages[2]);
    ASSERT_TRUE(client.quit().ok());
    // Only message 1 was deleted, so 2 and 3 remain.
    EXPECT_EQ(dovecot.remainingMessages(), (QList<QByteArray>{messages[1], messages[2]}));
}

// Several asked for at once: each answer goes to its own retrieve, whether
// it is read as it arrives, read into memory because a DELE came first, or
// read past because its message was skipped (then asked for again).
TEST_F(DovecotPop3, SeveralPrefetchedMessagesEachReachTheirOwnRetrieve)
{
    QList<QByteArray> messages;
    for (int i = 1; i <= 6; ++i) {
        // Six messages with bodies of 3000 times i bytes, each filled with its own letter from 'b'
        // to 'g'.
        messages << "Subject: m" + QByteArray::number(i) + "\r\n\r\n" + QByteArray(3000 * i, char('a' + i)) + "\r\n";
        ASSERT_TRUE(dovecot.addMessage(messages.back())) << dovecot.error().toStdString();
    }
    Pop3Client client(shortTimeout());
    connectAndLogin(client);
    QList<qint64> sizes;
    ASSERT_TRUE(client.list(sizes).ok());
    // Pairs each message number with its LIST size. Numbers start at 1 and the list index at 0.
    auto ahead = [&](std::initializer_list<int> numbers) {
        QList<Pop3Client::Ahead> out;
        for (int n : numbers)
            out.append({n, sizes[n - 1]});
        return out;
    };

    QByteArray got;
    ASSERT_TRUE(client.retrieve(1, sizes[0], got).ok());
    EXPECT_EQ(got, messages[0]);
    client.prefetch(ahead({2, 3, 4, 5}));
    ASSERT_TRUE(client.retrieve(2, sizes[1], got).ok()); // as it arrives
    EXPECT_EQ(got, messages[1]);
    client.prefetch(ahead({3, 4, 5, 6})); // enough on its way: 6 waits
    QList<int> deleted;
    ASSERT_TRUE(client.dele(QList<int>{1, 2}, deleted).ok()); // 3, 4, 5 into memory
    EXPECT_EQ(deleted, (QList<int>{1, 2}));
    ASSERT_TRUE(client.retrieve(4, sizes[3], got).ok()); // 3 skipped
    EXPECT_EQ(got, messages[3]);
    ASSERT_TRUE(client.retrieve(3, sizes[2], got).ok()); // asked for again
    EXPECT_EQ(got, messages[2]);
    client.prefetch(ahead({5, 6}));
    ASSERT_TRUE(client.retrieve(6, sizes[5], got).ok()); // 5 read past
    EXPECT_EQ(got, messages[5]);
    ASSERT_TRUE(client.retrieve(5, sizes[4], got).ok());
    EXPECT_EQ(got, messages[4]);
    EXPECT_TRUE(client.isConnected());
    ASSERT_TRUE(client.quit().ok());
    // Only 1 and 2 were deleted, so messages 3 to 6 remain.
    EXPECT_EQ(dovecot.remainingMessages(), messages.mid(2));
}

// ---------------------------------------------------------------------------
// TLS against Dovecot, with self-signed certificates made for the test.

class DovecotTls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certificates.make({{QStringLiteral("pop3test"), QStringLiteral("IP:127.0.0.1,DNS:localhost")},
                           {QStringLiteral("otherhost"), QStringLiteral("DNS:mail.example.invalid")}});
    }
    static void TearDownTestSuite() { certificates.clear(); }
    // Every test stops at once if making the certificates failed.
    void SetUp() override { ASSERT_TRUE(certificates.ready()) << certificates.error(); }

    static inline SuiteCertificates certificates;
    // The indices follow the order of the list given to make.
    static const TestCertificate &good() { return certificates[0]; }
    static const TestCertificate &otherHost() { return certificates[1]; }
};

TEST_F(DovecotTls, StlsAndPop3sWorkWithATrustedCertificate)
{
    for (bool implicit : {false, true}) {
        SCOPED_TRACE(implicit ? "POP3S" : "STLS");
        Dovecot dovecot;
        ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"),
                                  Dovecot::Tls{good().certFile, good().keyFile, implicit}))
            << dovecot.error().toStdString();
        const QByteArray message = "Subject: tls\r\n\r\nover TLS\r\n";
        ASSERT_TRUE(dovecot.addMessage(message)) << dovecot.error().toStdString();

        Pop3Client::Options o = shortTimeout(10000);
        // Trusting the self-signed test certificate as a CA is what lets verification pass.
        o.caCertificates = {good().certificate};
        Pop3Client client(o);
        const Status c = client.connectToServer(local(dovecot.port(), implicit));
        ASSERT_TRUE(c.ok()) << text(c);
        EXPECT_TRUE(client.isEncrypted());
        // APOP is used over the encrypted session.
        ASSERT_TRUE(client.login(QStringLiteral("alice"), QStringLiteral("secret1"), true).ok());
        QByteArray got;
        ASSERT_TRUE(client.retrieve(1, message.size(), got).ok());
        EXPECT_EQ(got, message);
        EXPECT_TRUE(client.quit().ok());

        // By name: looked up, each address tried, the certificate checked
        // against the name.
        Pop3Client byName(o);
        const Status n = byName.connectToServer(ServerAddress{QStringLiteral("localhost"), dovecot.port(), implicit});
        ASSERT_TRUE(n.ok()) << text(n);
        EXPECT_TRUE(byName.isEncrypted());
    }
}

TEST(Pop3Connect, UnknownHostNameIsAClearError)
{
    Pop3Client client(shortTimeout());
    // Names under .invalid are reserved and never resolve, so lookup always fails here.
    const Status s = client.connectToServer(ServerAddress{QStringLiteral("no-such-host.invalid"), 110, false});
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.message().startsWith(QStringLiteral("サーバー名からアドレスを調べられませんでした。"))) << text(s);
}

TEST_F(DovecotTls, UntrustedOrMismatchedCertificateIsRefused)
{
    struct Case {
        const char *name;
        bool implicit;
        // With this set, the name in the certificate is mail.example.invalid while the client
        // connects to 127.0.0.1.
        bool serveOtherHost; // the server shows a certificate for another host name
        bool trust;
    };
    for (const Case &k : {Case{"STLS, untrusted", false, false, false}, Case{"POP3S, untrusted", true, false, false},
                          Case{"STLS, trusted but for another host", false, true, true}}) {
        SCOPED_TRACE(k.name);
        const TestCertificate &served = k.serveOtherHost ? otherHost() : good();
        Dovecot dovecot;
        ASSERT_TRUE(dovecot.start(QStringLiteral("alice"), QStringLiteral("secret1"),
                                  Dovecot::Tls{served.certFile, served.keyFile, k.implicit}))
            << dovecot.error().toStdString();
        Pop3Client::Options o = shortTimeout(10000);
        // Only the third case trusts the served certificate, so its refusal can come only from the
        // name mismatch.
        if (k.trust)
            o.caCertificates = {served.certificate};
        Pop3Client client(o);
        const Status s = client.connectToServer(local(dovecot.port(), k.implicit));
        ASSERT_FALSE(s.ok());
        EXPECT_TRUE(s.message().startsWith(QStringLiteral("サーバーの証明書を確認できません。\n"))) << text(s);
        // After the refusal the client holds no connection, so the login below cannot send
        // anything.
        EXPECT_FALSE(client.isConnected());
        // Nothing to log in on: the password never goes out unprotected.
        EXPECT_FALSE(client.login(QStringLiteral("alice"), QStringLiteral("secret1"), false).ok());
    }
}

// ---------------------------------------------------------------------------
// Against the scripted server, for faults Dovecot does not produce.

const QByteArray kScriptedMessage = "From: sender@example.jp\r\n"
                                    "To: user@example.jp\r\n"
                                    "Subject: scripted\r\n"
                                    "\r\n"
                                    "first line\r\n"
                                    ".\r\n"
                                    "..two dots\r\n"
                                    ".one dot\r\n"
                                    "last line\r\n";

// The client sits in a std::optional so start() can build it with options after the server is up.
// emplace replaces a client left from an earlier round of a test's loop.
class ScriptedPop3 : public ::testing::Test {
protected:
    // Starts the scripted server with `args`, connects and (unless told not
    // to) logs in with USER/PASS.
    void start(const QStringList &args, int timeoutMs = kTestTimeoutMs, bool login = true)
    {
        // Runs the scripted server with the interpreter and test directory given by the build,
        // passing the test's options after the script path.
        ASSERT_TRUE(server.start(QStringLiteral(NORVIK_PYTHON),
                                 QStringList{QStringLiteral(NORVIK_TESTS_DIR "/servers/scripted_pop3.py")} + args))
            << server.error().toStdString();
        Pop3Client::Options o = shortTimeout(timeoutMs);
        // The client calls this hook while it waits. It counts the calls and forwards to onIdle
        // when a test has set one.
        o.idle = [this] {
            ++idleCalls;
            if (onIdle)
                onIdle();
        };
        client.emplace(o);
        // With login false nothing is connected yet, and the test connects on its own.
        if (!login)
            return;
        const Status c = client->connectToServer(local(server.port()));
        ASSERT_TRUE(c.ok()) << text(c);
        const Status l = client->login(QStringLiteral("user"), QStringLiteral("secret"), false);
        ASSERT_TRUE(l.ok()) << text(l);
    }

    ServerProcess server;
    std::optional<Pop3Client> client;
    int idleCalls = 0;
    std::function<void()> onIdle;
};

TEST_F(ScriptedPop3, RetrieveUndoesDotStuffingAndNormalisesLineEnds)
{
    // The server sends either CR LF or bare LF line ends. Both must come back as the CR LF bytes
    // of kScriptedMessage.
    for (bool bareLf : {false, true}) {
        SCOPED_TRACE(bareLf ? "LF" : "CR LF");
        server.stop();
        start(bareLf ? QStringList{QStringLiteral("--lf")} : QStringList{});
        QByteArray got;
        const Status s = client->retrieve(1, kScriptedMessage.size(), got);
        ASSERT_TRUE(s.ok()) << text(s);
        EXPECT_EQ(got, kScriptedMessage);
    }
}

TEST_F(ScriptedPop3, ConnectionDroppedInRetrIsAnError)
{
    start({QStringLiteral("--drop"), QStringLiteral("RETR")});
    QByteArray got;
    const Status s = client->retrieve(1, kScriptedMessage.size(), got);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.message().startsWith(QStringLiteral("メールの受信中に接続が切れました。\n"))) << text(s);
    // A reply cut off in the middle yields no partial message.
    EXPECT_TRUE(got.isEmpty());
    EXPECT_FALSE(client->isConnected());
    // Later commands fail cleanly instead of touching a dead connection.
    EXPECT_FALSE(client->dele(1).ok());
    EXPECT_FALSE(client->quit().ok());
}

TEST_F(ScriptedPop3, MessageShorterThanListIsAnErrorLongerIsAccepted)
{
    // LIST reports 10 bytes more than the message holds.
    start({QStringLiteral("--list-size"), QString::number(kScriptedMessage.size() + 10)});
    QList<qint64> sizes;
    ASSERT_TRUE(client->list(sizes).ok());
    ASSERT_EQ(sizes, QList<qint64>{kScriptedMessage.size() + 10});
    QByteArray got;
    const Status s = client->retrieve(1, sizes[0], got);
    ASSERT_FALSE(s.ok());
    // The error names the size that actually arrived.
    EXPECT_TRUE(s.message().contains(QString::number(kScriptedMessage.size()))) << text(s);
    // The reply was read to its end: the session is still in step.
    EXPECT_TRUE(client->isConnected());
    // More than LIST said is accepted.
    ASSERT_TRUE(client->retrieve(1, kScriptedMessage.size() - 10, got).ok());
    EXPECT_EQ(got, kScriptedMessage);
}

TEST_F(ScriptedPop3, ErrRepliesFailWithTheServerTextAndKeepTheSession)
{
    // DELE, RETR and UIDL are answered with -ERR. STAT and QUIT still work.
    start({QStringLiteral("--err"), QStringLiteral("DELE"), QStringLiteral("--err"), QStringLiteral("RETR"),
           QStringLiteral("--err"), QStringLiteral("UIDL")});

    const Status d = client->dele(1);
    ASSERT_FALSE(d.ok());
    EXPECT_TRUE(d.message().contains(QStringLiteral("scripted refusal of DELE"))) << text(d);
    // The error quotes both the server's text and the command that was refused, "DELE 1".
    EXPECT_TRUE(d.message().contains(QStringLiteral("DELE 1"))) << text(d);

    QByteArray got;
    const Status r = client->retrieve(1, kScriptedMessage.size(), got);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.message().startsWith(QStringLiteral("メールを受信できませんでした。\n"))) << text(r);
    EXPECT_TRUE(r.message().contains(QStringLiteral("scripted refusal of RETR"))) << text(r);

    QStringList uids{QStringLiteral("stale")};
    bool supported = true;
    // A UIDL refusal is not an error: supported becomes false and the stale list is emptied.
    ASSERT_TRUE(client->uidl(uids, supported).ok());
    EXPECT_FALSE(supported);
    EXPECT_TRUE(uids.isEmpty());

    int count = 0;
    qint64 octets = 0;
    ASSERT_TRUE(client->stat(count, octets).ok());
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(client->quit().ok());
}

// DELEs queued behind messages still on their way: the server here answers
// nothing of the RETRs until a DELE comes, so a client that read the
// messages first (to have the DELE answers next on the wire) would wait in
// vain. With PIPELINING the DELEs go out at once and their answers are read
// in turn, by the retrieve that passes them or by takeDeleted; without it
// nothing is asked ahead and each DELE waits for its answer.
TEST_F(ScriptedPop3, DelesGoOutBehindMessagesOnTheirWay)
{
    for (bool pipelining : {true, false}) {
        SCOPED_TRACE(pipelining ? "PIPELINING" : "lock-step");
        server.stop();
        // Six messages. Until a DELE arrives, the server answers no RETR.
        QStringList args{QStringLiteral("--count"), QStringLiteral("6"), QStringLiteral("--hold-retr")};
        if (pipelining)
            args << QStringLiteral("--pipelining");
        start(args);
        const qint64 size = kScriptedMessage.size();
        client->prefetch({{1, size}, {2, size}, {3, size}});
        // Message 9 does not exist, so its DELE is refused and 9 is never reported as deleted.
        ASSERT_TRUE(client->deleBehind({4, 9}).ok()); // 9 does not exist: refused
        client->prefetch({{5, size}});
        QList<int> deleted;
        // With false, only answers already read are returned. With pipelining nothing has been
        // read yet, while lock-step has already read the answer for 4.
        ASSERT_TRUE(client->takeDeleted(deleted, false).ok());
        EXPECT_EQ(deleted, (pipelining ? QList<int>{} : QList<int>{4})); // lock-step: answered at once
        QByteArray got;
        for (int n : {1, 2, 3}) {
            const Status r = client->retrieve(n, size, got);
            ASSERT_TRUE(r.ok()) << n << text(r);
            EXPECT_EQ(got, kScriptedMessage);
        }
        ASSERT_TRUE(client->deleBehind({1, 2}).ok());
        // 5 was asked for after the first DELEs: reading it reads their answers.
        ASSERT_TRUE(client->retrieve(5, size, got).ok());
        EXPECT_EQ(got, kScriptedMessage);
        ASSERT_TRUE(client->takeDeleted(deleted, false).ok());
        EXPECT_EQ(deleted, (pipelining ? QList<int>{4} : QList<int>{1, 2}));
        // With true, the answers for 1 and 2 still on the wire are also read under pipelining.
        // Lock-step has nothing left.
        ASSERT_TRUE(client->takeDeleted(deleted, true).ok());
        EXPECT_EQ(deleted, (pipelining ? QList<int>{1, 2} : QList<int>{}));
        ASSERT_TRUE(client->deleBehind({3}).ok());
        ASSERT_TRUE(client->quit().ok());
    }
}

TEST_F(ScriptedPop3, ApopUsesTheGreetingTimestamp)
{
    // The greeting carries the timestamp in angle brackets. In the second case the server checks
    // the digest against another stamp, so the login has to fail.
    const QString rfcGreeting = QStringLiteral("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>");
    struct Case {
        const char *name;
        QStringList args;
        bool succeeds;
    };
    for (const Case &k : {
             Case{"RFC 1939 example",
                  {QStringLiteral("--greeting"), rfcGreeting, QStringLiteral("--password"), QStringLiteral("tanstaaf")},
                  true},
             Case{"server checks another timestamp",
                  {QStringLiteral("--greeting"), rfcGreeting, QStringLiteral("--password"), QStringLiteral("tanstaaf"),
                   QStringLiteral("--apop-stamp"), QStringLiteral("<1@x>")},
                  false},
         }) {
        SCOPED_TRACE(k.name);
        server.stop();
        start(k.args, kTestTimeoutMs, false);
        ASSERT_TRUE(client->connectToServer(local(server.port())).ok());
        // The timestamp is taken from the greeting with its angle brackets.
        EXPECT_EQ(client->apopTimestamp(), QByteArray("<1896.697170952@dbc.mtview.ca.us>"));
        const Status s = client->login(QStringLiteral("mrose"), QStringLiteral("tanstaaf"), true);
        EXPECT_EQ(s.ok(), k.succeeds) << text(s);
        if (!s.ok()) {
            EXPECT_TRUE(s.message().startsWith(QStringLiteral("ログインできませんでした。\n"))) << text(s);
            // Even when the login fails, the password never appears in the message.
            EXPECT_FALSE(s.message().contains(QStringLiteral("tanstaaf"))) << text(s);
        }
    }
}

TEST_F(ScriptedPop3, ApopWithoutTimestampIsRefusedWithoutFallingBack)
{
    // A greeting without a timestamp leaves APOP nothing to hash.
    start({QStringLiteral("--greeting"), QStringLiteral("+OK no timestamp here")}, kTestTimeoutMs, false);
    ASSERT_TRUE(client->connectToServer(local(server.port())).ok());
    const Status s = client->login(QStringLiteral("user"), QStringLiteral("secret"), true);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.message().contains(QStringLiteral("APOP"))) << text(s);
    EXPECT_TRUE(client->quit().ok());
    server.stop();
    // The server's log shows no USER or PASS, so the client did not fall back to sending the
    // password in plain text.
    const QByteArray log = server.standardError();
    EXPECT_FALSE(log.contains("PASS")) << log.toStdString();
    EXPECT_FALSE(log.contains("USER")) << log.toStdString();
}

TEST_F(ScriptedPop3, SilentServerTimesOut)
{
    // Silence on CAPA hits during connectToServer, so that case skips the login and connects in
    // the test. Silence on STAT hits after login.
    constexpr int kTimeout = 400;
    for (const char *silentOn : {"CAPA", "STAT"}) {
        SCOPED_TRACE(silentOn);
        server.stop();
        const bool inConnect = QByteArray(silentOn) == "CAPA";
        start({QStringLiteral("--silent"), QLatin1String(silentOn)}, kTimeout, !inConnect);
        idleCalls = 0;
        QElapsedTimer timer;
        timer.start();
        Status s;
        if (inConnect) {
            s = client->connectToServer(local(server.port()));
        } else {
            int count = 0;
            qint64 octets = 0;
            s = client->stat(count, octets);
        }
        const qint64 elapsed = timer.elapsed();
        ASSERT_FALSE(s.ok());
        EXPECT_TRUE(s.message().startsWith(QStringLiteral("POP3サーバーから応答がありません。\n"))) << text(s);
        // The wait ends within about 50 ms before to 1.5 s after the timeout.
        EXPECT_GE(elapsed, kTimeout - 50);
        EXPECT_LT(elapsed, kTimeout + 1500);
        EXPECT_GE(idleCalls, 3); // the caller got to repaint while waiting
        EXPECT_FALSE(client->isConnected());
    }
}

TEST_F(ScriptedPop3, AbortFromIdleEndsTheWait)
{
    // The 20 s timeout is far beyond the 5 s limit checked below, so only the abort can end the
    // wait that early.
    start({QStringLiteral("--silent"), QStringLiteral("STAT")}, 20000);
    idleCalls = 0;
    // The abort is called from the third idle call while STAT waits.
    onIdle = [this] {
        if (idleCalls == 3)
            client->abort();
    };
    QElapsedTimer timer;
    timer.start();
    int count = 0;
    qint64 octets = 0;
    const Status s = client->stat(count, octets);
    ASSERT_FALSE(s.ok());
    EXPECT_LT(timer.elapsed(), 5000);
    // The message carries the abort wording, not the timeout text.
    EXPECT_TRUE(s.message().contains(QStringLiteral("中止"))) << text(s);
    EXPECT_FALSE(client->isConnected());
}

TEST_F(ScriptedPop3, OverLongLineAndGarbageAreErrors)
{
    for (const char *option : {"--long-line", "--garbage"}) {
        SCOPED_TRACE(option);
        server.stop();
        // The RETR reply is either an over-long line or garbage. Both must end as a protocol error
        // and drop the connection.
        start({QLatin1String(option), QStringLiteral("RETR")});
        QByteArray got;
        const Status s = client->retrieve(1, kScriptedMessage.size(), got);
        ASSERT_FALSE(s.ok());
        EXPECT_TRUE(s.message().startsWith(QStringLiteral("POP3サーバーの応答が正しくありません。\n"))) << text(s);
        EXPECT_TRUE(got.isEmpty());
        EXPECT_FALSE(client->isConnected());
    }
}

TEST(Pop3Connect, NoServerOnThePortIsAClearError)
{
    quint16 port = 0;
    {
        // The temporary listener gets a free port and closes at the end of this block, so nothing
        // listens on that port when the client connects.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    Pop3Client client(shortTimeout());
    const Status s = client.connectToServer(local(port));
    ASSERT_FALSE(s.ok());
    // The message begins with the fixed connect-failure line, followed by host:port.
    EXPECT_TRUE(s.message().startsWith(QStringLiteral("POP3サーバーに接続できません。\n127.0.0.1:%1").arg(port)))
        << text(s);
    EXPECT_FALSE(client.isConnected());
}

} // namespace

// A refused login says what the user must do, by the server's answer; a
// login that failed for another reason gets no such advice.
TEST_F(ScriptedPop3, RefusedLoginSaysWhatTheUserMustDo)
{
    struct Case {
        const char *command;
        // The answer text is what the server puts after -ERR. An empty answer makes the server
        // drop the connection on that command.
        const char *answer; // empty: the connection drops instead
        bool apop;
        const char16_t *says;
    };
    const Case cases[] = {
        {"PASS", "[AUTH] Application-specific password required: https://support.google.com/accounts/answer/185833",
         false, u"アプリ パスワードを作成"},
        {"PASS", "[AUTH] Web login required: https://support.google.com/mail/answer/78754", false,
         u"ブラウザで Gmail にログイン"},
        {"USER", "Authentication failed: basic authentication is disabled", false, u"Microsoft のサインイン"},
        {"PASS", "[AUTH] Authentication failed.", false, u"ユーザー名（ID）とパスワードを確認"},
        {"APOP", "[AUTH] Authentication failed.", true, u"ユーザー名（ID）とパスワードを確認"},
        {"PASS", "", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.command << " " << c.answer);
        server.stop();
        const QString command = QString::fromLatin1(c.command);
        // A non-empty answer scripts -ERR with that text on the command. An empty one scripts a
        // drop instead.
        start(*c.answer ? QStringList{QStringLiteral("--err"), command, QStringLiteral("--err-text"),
                                      QString::fromLatin1(c.answer)}
                        : QStringList{QStringLiteral("--drop"), command},
              kTestTimeoutMs, false);
        ASSERT_TRUE(client->connectToServer(local(server.port())).ok());
        const Status l = client->login(QStringLiteral("user"), QStringLiteral("secret"), c.apop);
        ASSERT_FALSE(l.ok());
        // A dropped connection gets none of the advice texts.
        if (!c.says) {
            EXPECT_FALSE(l.message().contains(u"確認してください")) << text(l);
            EXPECT_FALSE(l.message().contains(u"アプリ パスワード")) << text(l);
            continue;
        }
        EXPECT_TRUE(l.message().startsWith(QStringLiteral("ログインできませんでした。\n"))) << text(l);
        // The server's answer is quoted verbatim, followed by the advice that matches it.
        EXPECT_TRUE(l.message().contains(QString::fromLatin1(c.answer))) << text(l);
        EXPECT_TRUE(l.message().contains(QStringView(c.says))) << text(l);
    }
}

// SASL XOAUTH2 with a bearer token: the right token logs in; a wrong one is
// refused after the error challenge, with a text that asks to sign in
// again and never shows the token.
TEST_F(ScriptedPop3, Xoauth2LogsInWithTheTokenAndARefusalAsksToSignInAgain)
{
    // The server accepts XOAUTH2 with exactly this token.
    start({QStringLiteral("--xoauth2"), QStringLiteral("ya29.good-token")}, kTestTimeoutMs, false);
    ASSERT_TRUE(client->connectToServer(local(server.port())).ok());
    const Status wrong = client->loginWithToken(QStringLiteral("user"), QStringLiteral("ya29.stale-token"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(wrong.message().contains(u"-ERR [AUTH] Authentication failed.")) << text(wrong);
    EXPECT_TRUE(wrong.message().contains(u"もう一度サインインしてください")) << text(wrong);
    // The message never contains the token, not even its prefix.
    EXPECT_FALSE(wrong.message().contains(u"ya29")) << text(wrong);
    // The exchange ended in step: the session goes on.
    EXPECT_TRUE(client->isConnected());
    const Status right = client->loginWithToken(QStringLiteral("user"), QStringLiteral("ya29.good-token"));
    ASSERT_TRUE(right.ok()) << text(right);
    int count = 0;
    qint64 octets = 0;
    ASSERT_TRUE(client->stat(count, octets).ok());
    EXPECT_EQ(count, 1);
    server.stop();
    // The server's log shows that the client answered the error challenge with an empty line,
    // which ended the exchange.
    EXPECT_TRUE(server.standardError().contains("C: b''")) << "the challenge was answered with an empty line";
}
