#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace norvik::mail {

// How the account logs in.
enum class SignIn {
    Password = 0,    // the mailbox's own password
    AppPassword = 1, // a password made for mail programs in the provider's web settings
    Microsoft = 2,   // Microsoft's sign-in (OAuth2); the servers take no password at all
};

// What the server wants as the user name.
enum class UserNameForm { FullAddress, LocalPart };

// The servers an address leads to, as server settings (the forms
// parseServerAddress reads: "host:995" is POP3 over TLS, "host:587" SMTP
// with STARTTLS, ...). A part that was not found is empty.
struct MailServers {
    QString provider; // the provider's name when the address is a known one
    QString pop3;
    QString smtp;
    UserNameForm userName = UserNameForm::FullAddress;
    SignIn signIn = SignIn::Password;
    QString advice; // what the user must do at the provider, in Japanese; may be empty

    bool operator==(const MailServers &) const = default;
};

// The domain of an address ("taro@Gmail.com" gives "gmail.com"); empty when
// it is not an address (no "@", nothing on either side, spaces).
QString mailDomain(QStringView address);

// The servers of a provider in the table of known providers, by the
// address's domain; nullopt for any other domain.
std::optional<MailServers> knownProvider(QStringView address);

// The user name of `address` in the given form.
QString userNameOf(QStringView address, UserNameForm form);

// The server setting for a host, port and TLS mode: "host:port" where the
// port alone says it, otherwise with the scheme ("pop3s://host:1995").
// Empty for a plain (STARTTLS) service on the port of implicit TLS, which
// no setting can name.
QString serverSetting(const QString &host, quint16 port, bool implicitTls, bool pop3);

// Whether a host belongs to Microsoft's mail service (Outlook.com, Hotmail,
// Microsoft 365).
bool isMicrosoftHost(QStringView host);

// Whether a host belongs to Google's mail service.
bool isGoogleHost(QStringView host);

} // namespace norvik::mail
