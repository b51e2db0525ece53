/*
 * Maps an email address to the servers in a small built-in table of providers and builds the
 * user-name and server-setting strings the rest of the program reads. mailDomain is the shared
 * first step: knownProvider compares its lower-cased result exactly against each space-separated
 * token of a row's domain list, so a subdomain of a listed domain finds no row. isMicrosoftHost
 * and isGoogleHost work on host names instead, and accept subdomains through endsWithDomain.
 */
#include "mail/providers.h"

#include <array>

namespace norvik::mail {

namespace {

QString gmailAdvice()
{
    return QStringLiteral("パスワードにはアプリ パスワード（Google アカウントで 2 段階認証プロセスを有効にして作成）を"
                          "入れ、Gmail のウェブ設定で POP を有効にしてください。");
}

QString microsoftAdvice()
{
    return QStringLiteral("パスワードでのログインは受け付けられません。Microsoft のサインインが必要です。");
}

QString yahooAdvice()
{
    return QStringLiteral("Yahoo!メールのウェブ設定で POP と SMTP の利用を有効にしてください。");
}

// Every text field points at a UTF-16 literal of the table; advice is a function called only when
// its row matches, and nullptr there gives empty advice.
struct Provider {
    const char16_t *domains; // separated by spaces
    const char16_t *name;
    const char16_t *pop3;
    const char16_t *smtp;
    UserNameForm userName;
    SignIn signIn;
    QString (*advice)();
};

// The providers whose servers are known for certain. A new one is a row.
const std::array kProviders{
    Provider{u"gmail.com googlemail.com", u"Gmail", u"pop.gmail.com:995", u"smtp.gmail.com:465",
             UserNameForm::FullAddress, SignIn::AppPassword, gmailAdvice},
    Provider{u"outlook.com outlook.jp hotmail.com hotmail.co.jp live.com live.jp msn.com", u"Outlook.com",
             u"outlook.office365.com:995", u"smtp-mail.outlook.com:587", UserNameForm::FullAddress, SignIn::Microsoft,
             microsoftAdvice},
    Provider{u"ocn.ne.jp", u"OCN", u"pop.ocn.ne.jp:995", u"smtp.ocn.ne.jp:465", UserNameForm::FullAddress,
             SignIn::Password, nullptr},
    Provider{u"biglobe.ne.jp", u"BIGLOBE", u"mail.biglobe.ne.jp:995", u"mail.biglobe.ne.jp:465",
             UserNameForm::LocalPart, SignIn::Password, nullptr},
    Provider{u"nifty.com", u"@nifty", u"pop.nifty.com:995", u"smtp.nifty.com:465", UserNameForm::LocalPart,
             SignIn::Password, nullptr},
    Provider{u"yahoo.co.jp", u"Yahoo!メール", u"pop.mail.yahoo.co.jp:995", u"smtp.mail.yahoo.co.jp:465",
             UserNameForm::LocalPart, SignIn::Password, yahooAdvice},
};

// Case-insensitive: the domain itself, or a longer host whose suffix is preceded by a dot, so
// "pop.Gmail.com" matches "gmail.com" while "notgmail.com" fails because the character before the
// suffix is 't'.
bool endsWithDomain(QStringView host, QStringView domain)
{
    return host.compare(domain, Qt::CaseInsensitive) == 0 ||
           (host.size() > domain.size() && host.endsWith(domain, Qt::CaseInsensitive) &&
            host[host.size() - domain.size() - 1] == u'.');
}

} // namespace

QString mailDomain(QStringView address)
{
    const QStringView a = address.trimmed();
    // The last "@" splits the address; at 0 (nothing before it) or at the last position (nothing
    // after it) gives empty.
    const qsizetype at = a.lastIndexOf(u'@');
    if (at <= 0 || at == a.size() - 1)
        return {};
    for (const QChar c : a) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return {};
    }
    QString domain = a.mid(at + 1).toString().toLower();
    while (domain.endsWith(u'.'))
        domain.chop(1);
    if (domain.isEmpty() || domain.startsWith(u'.') || domain.contains(QStringLiteral("..")))
        return {};
    return domain;
}

std::optional<MailServers> knownProvider(QStringView address)
{
    const QString domain = mailDomain(address);
    if (domain.isEmpty())
        return std::nullopt;
    for (const Provider &p : kProviders) {
        // The domain is already lower case, so an exact comparison with each token of the table is
        // enough.
        for (const QStringView d : QStringView(p.domains).tokenize(u' ')) {
            if (domain == d) {
                return MailServers{QString::fromUtf16(p.name),
                                   QString::fromUtf16(p.pop3),
                                   QString::fromUtf16(p.smtp),
                                   p.userName,
                                   p.signIn,
                                   p.advice ? p.advice() : QString()};
            }
        }
    }
    return std::nullopt;
}

QString userNameOf(QStringView address, UserNameForm form)
{
    const QStringView a = address.trimmed();
    if (form == UserNameForm::FullAddress)
        return a.toString();
    const qsizetype at = a.lastIndexOf(u'@');
    // In LocalPart form, text without any "@" is returned whole, trimmed.
    return (at < 0 ? a : a.left(at)).toString();
}

QString serverSetting(const QString &host, quint16 port, bool implicitTls, bool pop3)
{
    // A host containing ':' (an IPv6 literal) is bracketed so that its colons are not read as the
    // port separator.
    const QString h = host.contains(u':') ? u'[' + host + u']' : host;
    const quint16 implicitPort = pop3 ? 995 : 465;
    const quint16 plainPort = pop3 ? 110 : 25;
    if (implicitTls && port == implicitPort)
        return h + u':' + QString::number(port);
    if (implicitTls)
        return (pop3 ? QStringLiteral("pop3s://") : QStringLiteral("smtps://")) + h + u':' + QString::number(port);
    if (port == implicitPort)
        return {}; // the port alone would mean TLS from the start: not expressible
    return port == plainPort ? h : h + u':' + QString::number(port);
}

bool isMicrosoftHost(QStringView host)
{
    for (const QStringView d : {u"outlook.com", u"office365.com", u"hotmail.com", u"live.com"}) {
        if (endsWithDomain(host, d))
            return true;
    }
    return false;
}

bool isGoogleHost(QStringView host)
{
    return endsWithDomain(host, u"gmail.com") || endsWithDomain(host, u"googlemail.com");
}

} // namespace norvik::mail
