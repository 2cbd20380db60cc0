#include "services/keep_awake_controller.h"

#include "runtime/clock.h"

#include <QPointer>

#include <cmath>
#include <cstdio>

namespace vantle {

const QString KeepAwakeController::kAssertionName =
    QStringLiteral("Vantle Ardenta — keeping this computer reachable for your agents");
const QString KeepAwakeController::kModeKey = QStringLiteral("ardenta.mode");
const QString KeepAwakeController::kExpiresAtKey = QStringLiteral("ardenta.expiresAt");
const QString KeepAwakeController::kKeepDisplayAwakeKey =
    QStringLiteral("ardenta.keepDisplayAwake");

QString KeepAwakeController::modeName(Mode mode) {
    switch (mode) {
    case Mode::off: return QStringLiteral("off");
    case Mode::indefinite: return QStringLiteral("indefinite");
    case Mode::timed: return QStringLiteral("timed");
    }
    return QStringLiteral("off");
}

std::optional<KeepAwakeController::Mode> KeepAwakeController::modeFromName(const QString& name) {
    for (const Mode mode : {Mode::off, Mode::indefinite, Mode::timed})
        if (modeName(mode) == name)
            return mode;
    return std::nullopt;
}

// Ends the turn when the operation leaves, unless the controller is gone.
class KeepAwakeController::Turn {
public:
    explicit Turn(KeepAwakeController* controller) : controller_(controller) {}
    ~Turn() {
        if (controller_)
            controller_->endTurn();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool gone() const { return !controller_; }

private:
    QPointer<KeepAwakeController> controller_;
};

QCoro::Task<bool> KeepAwakeController::takeTurn() {
    // A turn that ends hands itself to the next in line: busy_ stays set.
    if (busy_)
        co_await turns_;
    // Woken by the destructor, which is still running: members are readable.
    if (closing_)
        co_return false;
    busy_ = true;
    co_return true;
}

void KeepAwakeController::endTurn() {
    if (turns_.empty()) {
        busy_ = false;
        return;
    }
    // The next operation resumes from the event loop, not inside this one.
    QMetaObject::invokeMethod(
        this, [this] { turns_.wakeOne(); }, Qt::QueuedConnection);
}

KeepAwakeController::KeepAwakeController(std::shared_ptr<UserDefaults> defaults,
                                         std::shared_ptr<PowerAssertions> power, QObject* parent)
    : QObject(parent), defaults_(defaults ? std::move(defaults) : std::make_shared<UserDefaults>()),
      power_(power ? std::move(power)
                   : std::shared_ptr<PowerAssertions>(PowerAssertions::createDefault())) {}

KeepAwakeController::~KeepAwakeController() {
    // Operations still waiting for their turn end now, without touching it.
    closing_ = true;
    turns_.wakeAll();
    if (expiryTask_)
        expiryTask_->cancel();
    if (id_ != 0)
        power_->release(id_);
}

QCoro::Task<void> KeepAwakeController::restoreFromDefaults() {
    auto waiting = takeTurn();
    const bool mine = co_await waiting;
    if (!mine)
        co_return;
    Turn turn(this);
    const std::optional<Mode> stored =
        modeFromName(defaults_->string(kModeKey).value_or(QString()));
    if (!stored || *stored == Mode::off)
        co_return;
    const bool keepDisplayAwake = defaults_->boolValue(kKeepDisplayAwakeKey).value_or(false);
    if (*stored == Mode::indefinite) {
        auto enabling = enableNow(Mode::indefinite, std::nullopt, keepDisplayAwake);
        co_await enabling;
        co_return;
    }
    const double expiresAt = defaults_->number(kExpiresAtKey).value_or(0);
    const double left = expiresAt - Clock::current().now().toMSecsSinceEpoch() / 1000.0;
    if (left > kMinimumRestoreSeconds) {
        auto enabling = enableNow(Mode::timed, left, keepDisplayAwake);
        co_await enabling;
        co_return;
    }
    clearStoredKeys();
}

QCoro::Task<void> KeepAwakeController::enable(Mode mode, std::optional<double> durationSeconds,
                                              bool keepDisplayAwake) {
    auto waiting = takeTurn();
    const bool mine = co_await waiting;
    if (!mine)
        co_return;
    Turn turn(this);
    auto enabling = enableNow(mode, durationSeconds, keepDisplayAwake);
    co_await enabling;
}

QCoro::Task<void> KeepAwakeController::disable() {
    auto waiting = takeTurn();
    const bool mine = co_await waiting;
    if (!mine)
        co_return;
    Turn turn(this);
    disableNow();
}

QCoro::Task<void> KeepAwakeController::releaseAssertions() {
    auto waiting = takeTurn();
    const bool mine = co_await waiting;
    if (!mine)
        co_return;
    Turn turn(this);
    releaseNow();
}

QCoro::Task<WireArdentaState> KeepAwakeController::snapshot() {
    QPointer<KeepAwakeController> self(this);
    WireArdentaState state;
    {
        auto waiting = takeTurn();
        const bool mine = co_await waiting;
        if (!mine)
            co_return state;
        Turn turn(this);
        state.active = mode_ != Mode::off;
        state.mode = modeName(mode_);
        if (expiresAt_)
            state.expiresAt = WireDate{expiresAt_->toMSecsSinceEpoch() / 1000.0};
        state.durationSeconds = durationSeconds_;
        state.keepDisplayAwake = keepDisplayAwake_;
    }
    // The battery is asked outside the turn: it may take a while to answer.
    const std::shared_ptr<PowerAssertions> power = power_;
    auto asking = power->isOnBattery();
    state.onBattery = co_await asking;
    co_return state;
}

QCoro::Task<void> KeepAwakeController::enableNow(Mode mode, std::optional<double> durationSeconds,
                                                 bool keepDisplayAwake) {
    QPointer<KeepAwakeController> self(this);
    releaseNow();
    const auto kind = keepDisplayAwake ? PowerAssertions::Kind::preventUserIdleDisplaySleep
                                       : PowerAssertions::Kind::preventUserIdleSystemSleep;
    const std::shared_ptr<PowerAssertions> power = power_;
    auto creating = power->create(kind, kAssertionName);
    const quint32 id = co_await creating;
    if (!self) {
        power->release(id);
        co_return;
    }
    if (id == 0) {
        // Refused, at start-up too: fully off, so the stored keys never claim
        // a mode that is not held. A phone asking again for the same cause
        // is not said again.
        const QString why = power->whyRefused();
        refusal_ = why;
        if (why != toldRefusal_) {
            toldRefusal_ = why;
            std::fprintf(stderr, "vantle-agent: cannot keep this computer awake: %s\n",
                         qPrintable(why));
        }
        disableNow();
        co_return;
    }
    id_ = id;
    refusal_.clear();
    mode_ = mode;
    keepDisplayAwake_ = keepDisplayAwake;
    if (mode == Mode::timed && durationSeconds && *durationSeconds > 0) {
        const qint64 millis = std::llround(*durationSeconds * 1000.0);
        expiresAt_ = Clock::current().now().addMSecs(millis);
        durationSeconds_ = std::llround(*durationSeconds);
        startExpiry();
    } else {
        mode_ = Mode::indefinite;
        expiresAt_.reset();
        durationSeconds_.reset();
    }
    persist();
    changed();
}

void KeepAwakeController::disableNow() {
    releaseNow();
    mode_ = Mode::off;
    expiresAt_.reset();
    durationSeconds_.reset();
    keepDisplayAwake_ = false;
    clearStoredKeys();
    changed();
}

void KeepAwakeController::releaseNow() {
    if (id_ != 0) {
        power_->release(id_);
        id_ = 0;
    }
    if (expiryTask_) {
        expiryTask_->cancel();
        expiryTask_.reset();
    }
}

void KeepAwakeController::persist() {
    defaults_->setString(kModeKey, modeName(mode_));
    defaults_->setBool(kKeepDisplayAwakeKey, keepDisplayAwake_);
    if (expiresAt_)
        defaults_->setNumber(kExpiresAtKey, expiresAt_->toMSecsSinceEpoch() / 1000.0);
    else
        defaults_->remove(kExpiresAtKey);
}

void KeepAwakeController::clearStoredKeys() {
    defaults_->remove(kModeKey);
    defaults_->remove(kExpiresAtKey);
    defaults_->remove(kKeepDisplayAwakeKey);
}

void KeepAwakeController::startExpiry() {
    CancelToken token;
    expiryTask_ = token;
    const qint64 wait = std::max<qint64>(0, Clock::current().now().msecsTo(*expiresAt_));
    expire(token, std::chrono::milliseconds(wait));
}

QCoro::Task<void> KeepAwakeController::expire(CancelToken token, std::chrono::milliseconds wait) {
    QPointer<KeepAwakeController> self(this);
    auto sleeping = Clock::current().sleep(wait, token);
    co_await sleeping;
    if (!self || token.isCancelled())
        co_return;
    auto waiting = takeTurn();
    const bool mine = co_await waiting;
    if (!mine)
        co_return;
    Turn turn(this);
    // A new enable in the meantime replaced this expiry.
    if (token.isCancelled())
        co_return;
    disableNow();
}

void KeepAwakeController::changed() {
    if (onChange)
        onChange();
}

} // namespace vantle
