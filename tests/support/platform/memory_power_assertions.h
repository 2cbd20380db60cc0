#pragma once

#include "platform/power_assertions.h"

namespace vantle {

// Assertions held in memory, for tests.
class MemoryPowerAssertions final : public PowerAssertions {
public:
    QCoro::Task<quint32> create(Kind kind, QString name) override;
    QString whyRefused() const override { return refusal; }
    void release(quint32 id) override;
    QCoro::Task<bool> isOnBattery() override;

    bool failCreate = false;
    QString refusal = QStringLiteral("no power service answers");
    bool onBattery = false;
    QMap<quint32, Kind> held;
    int created = 0;

private:
    quint32 nextId_ = 1;
};

} // namespace vantle
