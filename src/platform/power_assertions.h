#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <memory>

namespace vantle {

// Keeps the machine from sleeping while an assertion is held, and tells
// whether it runs on battery. Main thread only.
class PowerAssertions {
public:
    enum class Kind {
        preventUserIdleSystemSleep,  // the machine stays up; the screen may blank
        preventUserIdleDisplaySleep, // the screen stays on too
    };

    virtual ~PowerAssertions() = default;

    // Takes one assertion; its id (never 0), or 0 when it could not be taken.
    virtual QCoro::Task<quint32> create(Kind kind, QString name) = 0;
    // Why the last create that gave 0 was refused, in words for the user.
    virtual QString whyRefused() const = 0;
    // Gives the assertion back; an unknown id is ignored.
    virtual void release(quint32 id) = 0;
    virtual QCoro::Task<bool> isOnBattery() = 0;

    // logind and the screen saver over D-Bus; the battery from UPower, else
    // from /sys/class/power_supply.
    static std::unique_ptr<PowerAssertions> createDefault();
};

} // namespace vantle
