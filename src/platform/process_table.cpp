#include "platform/process_table.h"

#include <atomic>

namespace vantle {

namespace {
std::atomic<const ProcessTable*> installedTable{nullptr};
std::atomic<quint64> failedListings{0};
} // namespace

quint64 ProcessTable::listingFailures() {
    return failedListings.load(std::memory_order_acquire);
}

void ProcessTable::noteListingFailure() {
    failedListings.fetch_add(1, std::memory_order_acq_rel);
}

const ProcessTable& ProcessTable::current() {
    const ProcessTable& systemTable = system();
    const ProcessTable* table = installedTable.load(std::memory_order_acquire);
    return table ? *table : systemTable;
}

void ProcessTable::setCurrent(const ProcessTable* table) {
    installedTable.store(table, std::memory_order_release);
}

} // namespace vantle
