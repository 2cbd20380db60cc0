#pragma once

#include "discovery/session_types.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vantle {

// The models the phone may pick for an agent. The lists are the catalogue's;
// reading a model off a command line needs none of them.
class ModelCatalog {
public:
    virtual ~ModelCatalog() = default;

    // By agent kind name ("claudeCode", "cmux", "codex", ...); empty for others.
    virtual QStringList availableModels(const QString& kindName) const = 0;
    // The same lists keyed by what runs in the session.
    virtual QStringList availableModels(const ProcessKind& kind) const = 0;

    // The model a command line names with "--model" or "-m", else `fallback`.
    static std::optional<QString> modelFromCommandLine(const QString& commandLine,
                                                       const std::optional<QString>& fallback);
};

// No catalogue: every list is empty.
class NullModelCatalog final : public ModelCatalog {
public:
    QStringList availableModels(const QString&) const override { return {}; }
    QStringList availableModels(const ProcessKind&) const override { return {}; }
};

} // namespace vantle
