#pragma once

#include "discovery/model_catalog.h"
#include "discovery/session_types.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The model lists the phone offers per agent, made from built-in lists and the
// agents' own files in the home folder. Every call reads the files anew.
namespace vantle::ModelCatalogLists {

const QStringList& claudeDefaults();
const QStringList& codexDefaults();
const QStringList& openAIDefaults();
const QStringList& googleDefaults();
const QStringList& openCodeDefaults();

QStringList availableModels(const QString& kindName);
QStringList availableModels(const ProcessKind& kind);

QStringList claudeModels();
QStringList claudeStatsModels();
QStringList openCodeModels();
QStringList openCodeProviders();
QStringList cachedModels(const QString& provider);
QStringList providerModels(const QString& provider, const QStringList& fallback);
// No list (as opposed to an empty one) when the configuration names none.
std::optional<QStringList> codexModels();

// Rules.
QString normalizedID(const QString& id);
bool isCurrentClaudeModel(const QString& id);
bool isChatModel(const QString& id);
int familyRank(const QString& id);
QStringList sortedModels(const QSet<QString>& ids);

} // namespace vantle::ModelCatalogLists

namespace vantle {

// The catalogue the core offers the phone: the lists above.
class HomeModelCatalog final : public ModelCatalog {
public:
    QStringList availableModels(const QString& kindName) const override {
        return ModelCatalogLists::availableModels(kindName);
    }
    QStringList availableModels(const ProcessKind& kind) const override {
        return ModelCatalogLists::availableModels(kind);
    }
};

} // namespace vantle
