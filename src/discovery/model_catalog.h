#pragma once

#include <QString>

#include <optional>

namespace vantle::ModelCatalog {

// The model a command line names with "--model" or "-m", else `fallback`.
std::optional<QString> modelFromCommandLine(const QString& commandLine,
                                            const std::optional<QString>& fallback);

} // namespace vantle::ModelCatalog
