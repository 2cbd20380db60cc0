#include "platform/service_advertiser.h"

#include "platform/platform_log.h"

#include <QSocketNotifier>

#include <dns_sd.h>

#include <arpa/inet.h>

namespace vantle {

namespace {

class DnsSdAdvertiser final : public ServiceAdvertiser {
public:
    ~DnsSdAdvertiser() override { stop(); }

    void publish(const QString& name, const QString& type, const QString& domain,
                 quint16 port) override {
        stop();
        const QByteArray utf8Name = name.toUtf8();
        const QByteArray utf8Type = type.toUtf8();
        const QByteArray utf8Domain = domain.toUtf8();
        const DNSServiceErrorType error = DNSServiceRegister(
            &ref_, 0, 0, utf8Name.constData(), utf8Type.constData(), utf8Domain.constData(),
            nullptr, htons(port), 0, nullptr, &DnsSdAdvertiser::registered, this);
        if (error != kDNSServiceErr_NoError) {
            ref_ = nullptr;
            qCInfo(lcPlatform) << "local-network advertisement unavailable (error" << error
                               << "); phones can still connect by address";
            failed(error);
            return;
        }
        notifier_ =
            std::make_unique<QSocketNotifier>(DNSServiceRefSockFD(ref_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            if (!ref_)
                return;
            const DNSServiceErrorType error = DNSServiceProcessResult(ref_);
            if (error != kDNSServiceErr_NoError) {
                stop();
                failed(error);
            }
        });
    }

    void stop() override {
        notifier_.reset();
        if (ref_) {
            DNSServiceRefDeallocate(ref_);
            ref_ = nullptr;
        }
    }

private:
    static void DNSSD_API registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error,
                                     const char* name, const char*, const char*, void* context) {
        if (error == kDNSServiceErr_NoError) {
            qCInfo(lcPlatform) << "advertised as" << name;
            return;
        }
        auto* self = static_cast<DnsSdAdvertiser*>(context);
        // Not stopped here: the library is still inside this reference.
        self->failed(error);
    }

    void failed(DNSServiceErrorType error) {
        if (onFailed)
            onFailed(reason(error));
    }

    static QString reason(DNSServiceErrorType error) {
        switch (error) {
        // What the compatibility library answers when it cannot reach the daemon.
        case kDNSServiceErr_Unknown:
            return QStringLiteral("avahi-daemon is not running or cannot be reached");
        case kDNSServiceErr_NameConflict:
            return QStringLiteral("another service on the network has this name");
        default: return QStringLiteral("DNS-SD error %1").arg(error);
        }
    }

    DNSServiceRef ref_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace

std::unique_ptr<ServiceAdvertiser> ServiceAdvertiser::createDefault() {
    return std::make_unique<DnsSdAdvertiser>();
}

} // namespace vantle
