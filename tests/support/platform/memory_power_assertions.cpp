#include "support/platform/memory_power_assertions.h"

namespace vantle {

QCoro::Task<quint32> MemoryPowerAssertions::create(Kind kind, QString /*name*/) {
    if (failCreate)
        co_return quint32(0);
    const quint32 id = nextId_++;
    held.insert(id, kind);
    ++created;
    co_return id;
}

void MemoryPowerAssertions::release(quint32 id) {
    held.remove(id);
}

QCoro::Task<bool> MemoryPowerAssertions::isOnBattery() {
    co_return onBattery;
}

} // namespace vantle
