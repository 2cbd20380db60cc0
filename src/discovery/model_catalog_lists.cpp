#include "discovery/model_catalog_lists.h"

#include "discovery/agent_kind.h"
#include "discovery/discovery_log.h"
#include "platform/bounded_file.h"
#include "systemtext/strict_utf8.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace vantle::ModelCatalogLists {

namespace {

// The agents' small settings files; anything larger is not one of them.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

QByteArray homeFile(const QString& relative) {
    return readBoundedFile(QDir::homePath() + QLatin1Char('/') + relative, kMaxFileBytes).bytes;
}

std::optional<QString> homeText(const QString& relative) {
    const BoundedRead read =
        readBoundedFile(QDir::homePath() + QLatin1Char('/') + relative, kMaxFileBytes);
    if (!read.ok())
        return std::nullopt;
    // Not UTF-8, or empty: nothing to read either way.
    QString text = SystemText::strictUtf8(read.bytes);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool startsWithAny(const QString& text, std::initializer_list<const char*> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const char* p) { return text.startsWith(QLatin1String(p)); });
}

QString trimBlanks(const QString& line) {
    qsizetype start = 0;
    qsizetype end = line.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(line[start]))
        ++start;
    while (end > start && blank(line[end - 1]))
        --end;
    return line.mid(start, end - start);
}

} // namespace

const QStringList& claudeDefaults() {
    static const QStringList list{"claude-opus-4-8", "claude-sonnet-4-6", "claude-haiku-4-5"};
    return list;
}
const QStringList& codexDefaults() {
    static const QStringList list{"gpt-5.5", "gpt-5.4", "o3", "o4-mini"};
    return list;
}
const QStringList& openAIDefaults() {
    static const QStringList list{"gpt-5.5", "gpt-5.4", "o3", "o4-mini"};
    return list;
}
const QStringList& googleDefaults() {
    static const QStringList list{"gemini-2.5-pro", "gemini-2.5-flash"};
    return list;
}
const QStringList& openCodeDefaults() {
    static const QStringList list{"claude-opus-4-8", "claude-sonnet-4-6", "claude-haiku-4-5",
                                  "gpt-5.5",         "gpt-5.4",           "o3",
                                  "gemini-2.5-pro",  "gemini-2.5-flash"};
    return list;
}

namespace {

QStringList availableModels(AgentKind kind) {
    const AgentKindRow* row = agentRowTakenFor(kind);
    switch (row ? row->models : ModelList::none) {
    case ModelList::claude: return claudeModels();
    case ModelList::openCode: return openCodeModels();
    case ModelList::codex: return codexModels().value_or(codexDefaults());
    case ModelList::aider:
        return claudeModels() + providerModels(QStringLiteral("openai"), openAIDefaults()) +
               providerModels(QStringLiteral("google"), googleDefaults());
    case ModelList::none: break;
    }
    return {};
}

} // namespace

QStringList availableModels(const QString& kindName) {
    return availableModels(agentKindFromRaw(kindName));
}

QStringList availableModels(const ProcessKind& kind) {
    return availableModels(agentKindOf(kind));
}

QString normalizedID(const QString& id) {
    QString s = id;
    if (s.endsWith(QLatin1String("-latest")))
        s.chop(7);
    static const QRegularExpression dateSuffix(QStringLiteral("-[0-9]{8}$"));
    const QRegularExpressionMatch match = dateSuffix.match(s);
    if (match.hasMatch())
        s.truncate(match.capturedStart());
    return s;
}

bool isCurrentClaudeModel(const QString& id) {
    const QString s = normalizedID(id);
    if (!startsWithAny(s, {"claude-opus-", "claude-sonnet-", "claude-haiku-"}))
        return false;
    static const QRegularExpression version(QStringLiteral("-([0-9]+)-"));
    const QRegularExpressionMatch match = version.match(s);
    if (!match.hasMatch())
        return false;
    QString number = match.captured(0);
    while (number.startsWith(QLatin1Char('-')))
        number.remove(0, 1);
    while (number.endsWith(QLatin1Char('-')))
        number.chop(1);
    bool ok = false;
    const qint64 value = number.toLongLong(&ok);
    return ok && value >= 4;
}

bool isChatModel(const QString& id) {
    const QString l = id.toLower();
    for (const char* word : {"embed", "tts", "whisper", "image", "audio", "realtime"}) {
        if (l.contains(QLatin1String(word)))
            return false;
    }
    if (startsWithAny(l, {"gpt-5", "o3", "o4", "gemini-2.5", "gemini-3"}))
        return true;
    return isCurrentClaudeModel(id);
}

int familyRank(const QString& id) {
    if (id.contains(QLatin1String("opus")))
        return 0;
    if (id.contains(QLatin1String("sonnet")))
        return 1;
    if (id.contains(QLatin1String("haiku")))
        return 2;
    if (id.startsWith(QLatin1String("gpt")))
        return 3;
    if (id.startsWith(QLatin1Char('o')))
        return 4;
    if (id.contains(QLatin1String("gemini")))
        return 5;
    return 6;
}

QStringList sortedModels(const QSet<QString>& ids) {
    QStringList sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        const int ra = familyRank(a);
        const int rb = familyRank(b);
        return ra != rb ? ra < rb : b < a;
    });
    return sorted;
}

QStringList cachedModels(const QString& provider) {
    const QByteArray bytes = homeFile(QStringLiteral(".cache/opencode/models.json"));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!bytes.isEmpty() && !document.isObject())
        qCDebug(lcDiscovery) << "OpenCode's model cache is not a JSON object; ignored";
    const QJsonValue entry = document.object().value(provider);
    const QJsonValue models = entry.toObject().value(QLatin1String("models"));
    if (!document.isObject() || !entry.isObject() || !models.isObject())
        return {};
    return models.toObject().keys();
}

QStringList openCodeProviders() {
    const QByteArray bytes = homeFile(QStringLiteral(".local/share/opencode/auth.json"));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!bytes.isEmpty() && !document.isObject())
        qCDebug(lcDiscovery) << "OpenCode's provider list is not a JSON object; ignored";
    return document.isObject() ? document.object().keys() : QStringList{};
}

QStringList claudeStatsModels() {
    const auto text = homeText(QStringLiteral(".claude/stats-cache.json"));
    if (!text)
        return {};
    static const QRegularExpression pattern(QStringLiteral("claude-[a-z0-9.-]+"));
    QStringList ids;
    for (auto it = pattern.globalMatch(*text); it.hasNext();) {
        const QString id = normalizedID(it.next().captured(0));
        if (isCurrentClaudeModel(id))
            ids.append(id);
    }
    return ids;
}

QStringList claudeModels() {
    QSet<QString> ids(claudeDefaults().cbegin(), claudeDefaults().cend());
    for (const QString& id : claudeStatsModels())
        ids.insert(id);
    for (const QString& id : cachedModels(QStringLiteral("anthropic"))) {
        if (isCurrentClaudeModel(id))
            ids.insert(id);
    }
    return sortedModels(ids);
}

QStringList openCodeModels() {
    const QStringList providers = openCodeProviders();
    if (providers.isEmpty())
        return openCodeDefaults();
    QSet<QString> ids;
    for (const QString& provider : providers) {
        for (const QString& id : cachedModels(provider)) {
            if (isChatModel(id))
                ids.insert(normalizedID(id));
        }
    }
    for (const QString& id : cachedModels(QStringLiteral("anthropic"))) {
        if (isCurrentClaudeModel(id))
            ids.insert(normalizedID(id));
    }
    return ids.isEmpty() ? openCodeDefaults() : sortedModels(ids);
}

QStringList providerModels(const QString& provider, const QStringList& fallback) {
    QSet<QString> ids;
    for (const QString& id : cachedModels(provider)) {
        if (isChatModel(id))
            ids.insert(normalizedID(id));
    }
    return ids.isEmpty() ? fallback : sortedModels(ids);
}

std::optional<QStringList> codexModels() {
    const auto text = homeText(QStringLiteral(".codex/config.toml"));
    if (!text)
        return std::nullopt;
    static const QRegularExpression newlines(
        QStringLiteral("[\\x{000A}-\\x{000D}\\x{0085}\\x{2028}\\x{2029}]"));
    QStringList keys;
    bool inTable = false;
    for (const QString& raw : text->split(newlines)) {
        const QString line = trimBlanks(raw);
        if (line.startsWith(QLatin1Char('['))) {
            inTable = line == QLatin1String("[tui.model_availability_nux]");
            continue;
        }
        if (!inTable || !line.startsWith(QLatin1Char('"')))
            continue;
        const qsizetype close = line.indexOf(QLatin1Char('"'), 1);
        if (close > 1)
            keys.append(line.mid(1, close - 1));
    }
    if (keys.isEmpty())
        return std::nullopt;
    return keys;
}

} // namespace vantle::ModelCatalogLists
