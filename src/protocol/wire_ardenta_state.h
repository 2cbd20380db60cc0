#pragma once

#include "protocol/wire_date.h"
#include "protocol/wire_record.h"

#include <QString>
#include <optional>

namespace vantle {

// "ardenta_state": the keep-awake state.
struct WireArdentaState {
    bool active = false;
    QString mode; // "off", "indefinite" or "timed"
    std::optional<WireDate> expiresAt;
    std::optional<qint64> durationSeconds;
    bool keepDisplayAwake = false;
    bool onBattery = false;

    static constexpr auto wireFields() {
        using R = WireArdentaState;
        return std::tuple{wireField("active", &R::active),
                          wireField("mode", &R::mode),
                          wireField("expiresAt", &R::expiresAt),
                          wireField("durationSeconds", &R::durationSeconds),
                          wireField("keepDisplayAwake", &R::keepDisplayAwake),
                          wireField("onBattery", &R::onBattery)};
    }
    bool operator==(const WireArdentaState&) const = default;
};

} // namespace vantle
