#pragma once

#include "mail/providers.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace norvik::mail {

// One DNS SRV record.
struct SrvRecord {
    QString target; // host name, without the final dot; "." or empty: the service is not offered
    quint16 port = 0;
    quint16 priority = 0;
    quint16 weight = 0;
};

// Asks DNS for the SRV records of a name ("_pop3s._tcp.example.jp").
class SrvResolver {
public:
    virtual ~SrvResolver() = default;
    // `done` is called once, later, on this thread, with the records (none
    // when the name has none or the lookup failed).
    virtual void lookup(const QString &name, std::function<void(const QList<SrvRecord> &)> done) = 0;
};

// The system's DNS (QDnsLookup).
class DnsSrvResolver : public SrvResolver {
public:
    void lookup(const QString &name, std::function<void(const QList<SrvRecord> &)> done) override;
};

// The servers of an address: a known provider at once (the table of
// providers.h); otherwise the mail services its domain publishes in DNS
// (RFC 6186), TLS from the start preferred (RFC 8314): `_pop3s._tcp`
// before `_pop3._tcp`, `_submissions._tcp` before `_submission._tcp`. Of the
// records of a service, the lowest priority and of those the highest
// weight. `done` gets nullopt when nothing was found (or `address` is no
// address); a resolver of null answers from the table only.
void lookUpServers(const QString &address, SrvResolver *resolver,
                   std::function<void(const std::optional<MailServers> &)> done);

} // namespace norvik::mail
