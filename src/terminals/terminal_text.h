#pragma once

#include <QString>

#include <optional>

namespace vantle {

// One line of terminal output without escape sequences and control
// characters (tab kept), trimmed; nothing when nothing is left.
std::optional<QString> stripANSI(const QString& line);

} // namespace vantle
