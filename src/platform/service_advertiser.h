#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace vantle {

// Advertises one network service on the local network (Bonjour / DNS-SD).
// Publishing is fire-and-forget; only a failure is reported, through onFailed.
class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser() = default;

    virtual void publish(const QString& name, const QString& type, const QString& domain,
                         quint16 port) = 0;
    virtual void stop() = 0;

    // The advertisement failed (possibly from within publish()), with the
    // reason in a few words.
    std::function<void(const QString& reason)> onFailed;

    // DNS-SD through Avahi's compatibility library; with no avahi-daemon the
    // registration fails at once.
    static std::unique_ptr<ServiceAdvertiser> createDefault();
};

} // namespace vantle
