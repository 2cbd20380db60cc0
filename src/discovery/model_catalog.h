#pragma once

#include "discovery/session_types.h"

#include <QHash>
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

// Another catalogue's lists, each read once for the lifetime of this one: a
// session list names every session's models, read once per list, not once
// per session. Not thread-safe.
class ListOnceModelCatalog final : public ModelCatalog {
public:
    explicit ListOnceModelCatalog(const ModelCatalog& base) : base_(base) {}
    QStringList availableModels(const QString& kindName) const override {
        const auto kept = byName_.constFind(kindName);
        return kept != byName_.cend() ? *kept
                                      : *byName_.insert(kindName, base_.availableModels(kindName));
    }
    QStringList availableModels(const ProcessKind& kind) const override {
        const QString key = kind.rawValue();
        const auto kept = byKind_.constFind(key);
        return kept != byKind_.cend() ? *kept : *byKind_.insert(key, base_.availableModels(kind));
    }

private:
    const ModelCatalog& base_;
    mutable QHash<QString, QStringList> byName_;
    mutable QHash<QString, QStringList> byKind_;
};

} // namespace vantle
