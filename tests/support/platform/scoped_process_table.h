#pragma once

#include "platform/process_table.h"

namespace vantle {

// Installs a table for the lifetime of the object (tests).
class ScopedProcessTable {
public:
    explicit ScopedProcessTable(const ProcessTable& table) { ProcessTable::setCurrent(&table); }
    ~ScopedProcessTable() { ProcessTable::setCurrent(nullptr); }
    ScopedProcessTable(const ScopedProcessTable&) = delete;
    ScopedProcessTable& operator=(const ScopedProcessTable&) = delete;
};

} // namespace vantle
