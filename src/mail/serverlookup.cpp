/*
 * Finds the servers of a mail address. A known provider answers at once; otherwise four SRV
 * lookups for the address's domain run through a SrvResolver. Each lookup reduces its records to
 * one setting, and the last one to answer picks the POP3 and SMTP settings by preference, then
 * calls done. DnsSrvResolver wraps QDnsLookup and deletes it once it has reported.
 */
#include "mail/serverlookup.h"

#include <QDnsLookup>

#include <array>
#include <memory>

namespace norvik::mail {

void DnsSrvResolver::lookup(const QString &name, std::function<void(const QList<SrvRecord> &)> done)
{
    // The lookup object has no parent; it deletes itself after finished. Using dns as the
    // connection's context ties the slot's lifetime to it.
    auto *dns = new QDnsLookup(QDnsLookup::SRV, name);
    QObject::connect(dns, &QDnsLookup::finished, dns, [dns, done = std::move(done)] {
        QList<SrvRecord> records;
        if (dns->error() == QDnsLookup::NoError) {
            for (const QDnsServiceRecord &r : dns->serviceRecords()) {
                QString target = r.target();
                // Trailing dots are chopped, so a root target "." arrives empty, which bestSetting
                // treats as not offered.
                while (target.endsWith(u'.'))
                    target.chop(1);
                records.append({target, r.port(), r.priority(), r.weight()});
            }
        }
        // deleteLater rather than delete, because this runs inside dns's own finished signal.
        dns->deleteLater();
        done(records);
    });
    dns->lookup();
}

namespace {

struct Service {
    const char16_t *prefix;
    bool pop3;
    bool implicitTls;
};

// In order of preference within each protocol.
constexpr std::array kServices{
    Service{u"_pop3s._tcp.", true, true},
    Service{u"_pop3._tcp.", true, false},
    Service{u"_submissions._tcp.", false, true},
    Service{u"_submission._tcp.", false, false},
};

// The setting for the best record of a service; empty when the service is
// not offered.
QString bestSetting(const QList<SrvRecord> &records, const Service &service)
{
    const SrvRecord *best = nullptr;
    for (const SrvRecord &r : records) {
        if (r.target.isEmpty() || r.target == u"." || r.port == 0)
            continue; // "not offered here" (RFC 2782)
        // The lowest priority wins, and among equal priorities the higher weight wins; on a full
        // tie the first record is kept. For example, (10,5), (10,20), (5,0) picks (5,0).
        if (!best || r.priority < best->priority || (r.priority == best->priority && r.weight > best->weight))
            best = &r;
    }
    return best ? serverSetting(best->target, best->port, service.implicitTls, service.pop3) : QString();
}

} // namespace

void lookUpServers(const QString &address, SrvResolver *resolver,
                   std::function<void(const std::optional<MailServers> &)> done)
{
    if (const auto known = knownProvider(address)) {
        done(known);
        return;
    }
    const QString domain = mailDomain(address);
    if (domain.isEmpty() || !resolver) {
        done(std::nullopt);
        return;
    }
    struct Pending {
        std::array<QString, kServices.size()> settings;
        int waiting = int(kServices.size());
        std::function<void(const std::optional<MailServers> &)> done;
    };
    // The state is shared so every callback holds it. Whichever callback brings waiting to zero
    // builds the result, whatever order the answers come in.
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    for (size_t i = 0; i < kServices.size(); ++i) {
        resolver->lookup(QString::fromUtf16(kServices[i].prefix) + domain,
                         [pending, i](const QList<SrvRecord> &records) {
                             pending->settings[i] = bestSetting(records, kServices[i]);
                             if (--pending->waiting > 0)
                                 return;
                             MailServers found;
                             // Indexes follow kServices: settings[0] (pop3s) is preferred over
                             // settings[1] (pop3), and settings[2] (submissions) over settings[3]
                             // (submission).
                             found.pop3 = !pending->settings[0].isEmpty() ? pending->settings[0] : pending->settings[1];
                             found.smtp = !pending->settings[2].isEmpty() ? pending->settings[2] : pending->settings[3];
                             // RFC 6186: the full address is the user name to try first.
                             found.userName = UserNameForm::FullAddress;
                             // nullopt is given only when neither protocol was found; finding one
                             // protocol leaves the other's setting empty.
                             if (found.pop3.isEmpty() && found.smtp.isEmpty())
                                 pending->done(std::nullopt);
                             else
                                 pending->done(found);
                         });
    }
}

} // namespace norvik::mail
