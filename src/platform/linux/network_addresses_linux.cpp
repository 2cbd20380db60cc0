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

} // namespace vantle::HostInfo
