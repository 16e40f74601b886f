/*
 * Turns a host name into a list of address strings without blocking the caller. The receiver
 * object is the context of each lookup, so destroying the resolver destroys it and drops pending
 * answers.
 */
#include "platform/qtresolver.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>

namespace {

// IPv4 addresses written plainly, as the socket layer reports its peers.
std::string addressText(const QHostAddress& address) {
    // An IPv4-mapped IPv6 address converts too and comes out in dotted form.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return (isV4 ? QHostAddress(v4) : address).toString().toStdString();
}

} // namespace

QtResolver::QtResolver() : receiver(std::make_unique<QObject>()) {}

QtResolver::~QtResolver() = default;

void QtResolver::lookup(const std::string& host,
                        std::function<void(std::vector<std::string>)> done) {
    QHostInfo::lookupHost(QString::fromStdString(host), receiver.get(),
                          [done = std::move(done)](const QHostInfo& info) {
                              std::vector<std::string> addresses;
                              // A failed lookup reaches done as an empty list.
                              if (info.error() == QHostInfo::NoError)
                                  for (const QHostAddress& a : info.addresses())
                                      addresses.push_back(addressText(a));
                              done(std::move(addresses));
                          });
}
