#pragma once

#include "appinfo/user_defaults.h"
#include "platform/power_assertions.h"
#include "protocol/wire_ardenta_state.h"
#include "runtime/cancel_token.h"
#include "runtime/wait_list.h"
#include "services/ardenta_controller.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

// Keeps the machine awake while the user is away, without limit or until a
// given moment, and remembers the choice across restarts. Its operations run
// one at a time, in the order they were asked for. Main thread only; the
// change callback is called there too.
class KeepAwakeController : public QObject, public ArdentaController {
    Q_OBJECT
public:
    static QString modeName(Mode mode);
    static std::optional<Mode> modeFromName(const QString& name);

    static const QString kAssertionName;
    static const QString kModeKey;
    static const QString kExpiresAtKey;
    static const QString kKeepDisplayAwakeKey;
    // A stored timed mode is taken up again only with more than this left.
    static constexpr double kMinimumRestoreSeconds = 1.0;

    // Null parts: the user's defaults, and this desktop's power management.
    explicit KeepAwakeController(std::shared_ptr<UserDefaults> defaults = nullptr,
                                 std::shared_ptr<PowerAssertions> power = nullptr,
                                 QObject* parent = nullptr);
    ~KeepAwakeController() override;

    // Takes up the stored mode at start-up.
    QCoro::Task<void> restoreFromDefaults() override;
    // A positive duration makes `timed` end by itself; any other request keeps
    // the machine awake without limit.
    QCoro::Task<void> enable(Mode mode, std::optional<double> durationSeconds,
                             bool keepDisplayAwake) override;
    QCoro::Task<void> disable() override;
    // For shutdown: lets go of the assertion and the expiry, keeping the mode
    // and the stored choice for the next start.
    QCoro::Task<void> releaseAssertions() override;
    QCoro::Task<WireArdentaState> snapshot() override;

    quint32 assertionID() const { return id_; }
    Mode mode() const { return mode_; }
    const std::optional<QDateTime>& expiresAt() const { return expiresAt_; }
    const std::optional<qint64>& durationSeconds() const { return durationSeconds_; }
    bool keepDisplayAwake() const { return keepDisplayAwake_; }
    QString refusal() const override { return refusal_; }

private:
    // One operation at a time: each waits for those asked before it. False
    // when the controller went meanwhile: the operation then ends untouched.
    class Turn;
    QCoro::Task<bool> takeTurn();
    void endTurn();

    // The operations themselves, run inside a turn.
    QCoro::Task<void> enableNow(Mode mode, std::optional<double> durationSeconds,
                                bool keepDisplayAwake);
    void disableNow();
    void releaseNow();
    void persist();
    void clearStoredKeys();
    void startExpiry();
    QCoro::Task<void> expire(CancelToken token, std::chrono::milliseconds wait);
    void changed();

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<PowerAssertions> power_;

    quint32 id_ = 0;
    Mode mode_ = Mode::off;
    std::optional<QDateTime> expiresAt_;
    std::optional<qint64> durationSeconds_;
    bool keepDisplayAwake_ = false;
    QString toldRefusal_; // the last refusal said on the console
    QString refusal_;     // that of the last try, empty once one succeeded
    std::optional<CancelToken> expiryTask_;

    bool busy_ = false;
    bool closing_ = false;
    WaitList turns_; // operations waiting for their turn, in order
};

} // namespace vantle
