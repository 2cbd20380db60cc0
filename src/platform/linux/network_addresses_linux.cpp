#include "platform/host_info.h"

#include <QHostAddress>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace vantle::HostInfo {

QStringList networkAddresses() {
    QStringList out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        const QHostAddress address(entry->ifa_addr);
        // A link-local address needs its interface named, which a phone cannot do.
        if (address.isLinkLocal())
            continue;
        const QString text = address.toString();
        if (!out.contains(text))
            out << text;
    }
    ::freeifaddrs(list);
    return out;
}

QList<QPair<QHostAddress, int>> onLinkNetworks() {
    QList<QPair<QHostAddress, int>> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_netmask || !(entry->ifa_flags & IFF_UP) ||
            entry->ifa_addr->sa_family != AF_INET6)
            continue;
        const auto* mask = reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask);
        int length = 0;
        for (const unsigned char byte : mask->sin6_addr.s6_addr)
            length += __builtin_popcount(byte);
        const QPair<QHostAddress, int> network{QHostAddress(entry->ifa_addr), length};
        if (!out.contains(network))
            out << network;
    }
    ::freeifaddrs(list);
    return out;
}

} // namespace vantle::HostInfo
