#pragma once

#include <QString>

#include <memory>

namespace vantle {

// Advertises one network service on the local network (Bonjour / DNS-SD).
// Publishing is fire-and-forget: its outcome is not reported to the caller.
class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser() = default;

    virtual void publish(const QString& name, const QString& type, const QString& domain,
                         quint16 port) = 0;
    virtual void stop() = 0;

    // DNS-SD through Avahi's compatibility library; with no avahi-daemon the
    // registration fails at once, which is noted once and otherwise ignored.
    static std::unique_ptr<ServiceAdvertiser> createDefault();
};

} // namespace vantle
