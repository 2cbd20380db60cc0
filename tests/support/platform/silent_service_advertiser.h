#pragma once

#include "platform/service_advertiser.h"

namespace vantle {

// Advertises nothing and never fails: for tests that are not about the advertisement.
class SilentServiceAdvertiser final : public ServiceAdvertiser {
public:
    void publish(const QString&, const QString&, const QString&, quint16) override {}
    void stop() override {}
};

} // namespace vantle
