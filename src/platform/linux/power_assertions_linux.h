#pragma once

#include "platform/power_assertions.h"

#include <QDBusConnection>

#include <map>
#include <optional>

namespace vantle {

// logind's "idle" inhibitor on the system bus holds the machine up: it stops
// idle suspend without refusing a suspend the user asks for, and lasts as long
// as we keep its descriptor open. The screen saver's inhibition on the session
// bus keeps the display on. The battery state comes from UPower, else from the
// power supplies under `root`/sys/class/power_supply.
class LinuxPowerAssertions final : public PowerAssertions {
public:
    LinuxPowerAssertions(QDBusConnection systemBus, QDBusConnection sessionBus,
                         QString root = QStringLiteral("/"));
    ~LinuxPowerAssertions() override;

    QCoro::Task<quint32> create(Kind kind, QString name) override;
    QString whyRefused() const override { return whyRefused_; }
    void release(quint32 id) override;
    QCoro::Task<bool> isOnBattery() override;

private:
    struct Held {
        int inhibitor = -1;            // logind's descriptor
        std::optional<quint32> cookie; // the screen saver's
    };
    // What an inhibition gave, and when it gave nothing, why in words.
    template <typename Token> struct Inhibition {
        Token token;
        QString refusal;
    };
    QCoro::Task<Inhibition<int>> inhibitIdle(QString why);
    QCoro::Task<Inhibition<std::optional<quint32>>> inhibitScreenSaver(QString why);
    void releaseHeld(Held& held);

    QDBusConnection system_;
    QDBusConnection session_;
    QString root_;
    std::map<quint32, Held> held_;
    quint32 nextId_ = 1;
    QString whyRefused_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vantle
