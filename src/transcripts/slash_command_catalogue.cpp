#include "transcripts/slash_command_catalogue.h"

#include "discovery/agent_kind.h"
#include "platform/bounded_file.h"
#include "systemtext/strict_utf8.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <span>

namespace vantle {

namespace SlashCommandCatalogue {

namespace {

constexpr qint64 kFrontMatterBytes = 600;
constexpr qint64 kFirstLineBytes = 400;

// For every kind name that chooses no agent's table.
constexpr AgentSlashCommand kDefault[] = {
    {"/clear", "Clear conversation"},
    {"/help", "Show help"},
};

QList<WireSlashCommand> rows(std::span<const AgentSlashCommand> table) {
    QList<WireSlashCommand> list;
    for (const AgentSlashCommand& row : table)
        list.append({QString::fromUtf8(row.command), QString::fromUtf8(row.description), false});
    return list;
}

// The row whose command sources a kind name chooses: a cmux surface's
// session reads what its agent's session reads.
const AgentKindRow* sourcesRow(const QString& kindName) {
    return agentRowTakenFor(agentKindFromRaw(kindName));
}

QString trimSpacesAndTabs(QStringView text, QStringView extra = {}) {
    const auto trimmable = [&](QChar c) { return c == u' ' || c == u'\t' || extra.contains(c); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && trimmable(text[start]))
        ++start;
    while (end > start && trimmable(text[end - 1]))
        --end;
    return text.mid(start, end - start).toString();
}

// Strict: a cut multi-byte character at the end also fails. Empty text holds
// no description either.
std::optional<QStringList> strictLines(const QByteArray& bytes) {
    const QString text = SystemText::strictUtf8(bytes);
    if (text.isEmpty())
        return std::nullopt;
    return text.split(u'\n');
}

// Entries of a folder, hidden ones too, sorted case-sensitively by name.
QFileInfoList sortedEntries(const QString& folder) {
    QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
    return entries;
}

void add(Building& into, const QString& command, const QString& description) {
    if (into.seen.contains(command))
        return;
    into.seen.insert(command);
    into.commands.append({command, description, true});
}

} // namespace

QList<WireSlashCommand> builtInCommands(const QString& kindName) {
    // A cmux surface's session lists the commands of the agent it is taken for.
    const AgentKindRow* taken = agentRowTakenFor(agentKindFromRaw(kindName));
    const QString chosen = taken ? QString::fromLatin1(taken->name) : kindName;
    for (const AgentKindRow& row : kAgentKinds)
        if (row.slashCommands.kindName && chosen == QLatin1String(row.slashCommands.kindName))
            return rows(row.slashCommands.builtIn);
    return rows(kDefault);
}

QList<WireSlashCommand> slashCommands(const QString& cwd, const QString& kindName,
                                      bool isNativeAdapter) {
    Building building;
    const QDir project(cwd);
    const QDir home = QDir::home();
    if (const AgentKindRow* row = sourcesRow(kindName)) {
        const AgentSlashCommands& sources = row->slashCommands;
        if (sources.projectCommands)
            scanCommandFolder(project.filePath(sources.projectCommands), building);
        if (sources.projectSkills)
            scanSkills(project.filePath(sources.projectSkills), building);
        if (sources.homeCommands)
            scanCommandFolder(home.filePath(sources.homeCommands), building);
        if (sources.homeSkills)
            scanSkills(home.filePath(sources.homeSkills), building);
        if (sources.homePlugins) {
            const QString marketplaces = home.filePath(sources.homePlugins);
            const auto listed =
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
            for (const QString& market : QDir(marketplaces).entryList(listed, QDir::NoSort)) {
                const QString plugins = marketplaces + "/" + market + "/plugins";
                for (const QString& plugin : QDir(plugins).entryList(listed, QDir::NoSort)) {
                    scanCommandFolder(plugins + "/" + plugin + "/commands", building);
                    scanSkills(plugins + "/" + plugin + "/skills", building);
                }
            }
        }
    }
    if (!isNativeAdapter) {
        for (const WireSlashCommand& row : builtInCommands(kindName)) {
            if (building.seen.contains(row.command))
                continue;
            building.seen.insert(row.command);
            building.commands.append(row);
        }
    }
    std::stable_sort(
        building.commands.begin(), building.commands.end(),
        [](const WireSlashCommand& a, const WireSlashCommand& b) { return a.command < b.command; });
    return building.commands;
}

void scanCommandFolder(const QString& folder, Building& into) {
    for (const QFileInfo& entry : sortedEntries(folder)) {
        const QString name = entry.fileName();
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot <= 0)
            continue;
        const QStringView extension = QStringView(name).mid(dot + 1);
        if (extension != u"md" && extension != u"txt")
            continue;
        const QString path = entry.filePath();
        const QString description =
            frontMatterDescription(path).value_or(firstLineDescription(path).value_or(QString()));
        add(into, "/" + name.left(dot), description);
    }
}

void scanSkills(const QString& folder, Building& into) {
    for (const QFileInfo& entry : sortedEntries(folder)) {
        const QString skill = entry.filePath() + "/SKILL.md";
        if (!entry.isDir() || !QFileInfo::exists(skill))
            continue;
        const QString description = frontMatterDescription(skill).value_or(
            firstLineDescription(skill).value_or(QStringLiteral("Skill")));
        add(into, "/" + entry.fileName(), description);
    }
}

std::optional<QString> frontMatterDescription(const QString& path) {
    const BoundedRead read = readBoundedFileHead(path, kFrontMatterBytes);
    return read.ok() ? frontMatterDescriptionOf(read.bytes) : std::nullopt;
}

std::optional<QString> firstLineDescription(const QString& path) {
    const BoundedRead read = readBoundedFileHead(path, kFirstLineBytes);
    return read.ok() ? firstLineDescriptionOf(read.bytes) : std::nullopt;
}

std::optional<QString> frontMatterDescriptionOf(const QByteArray& head) {
    const auto lines = strictLines(head.left(kFrontMatterBytes));
    if (!lines || trimSpacesAndTabs(lines->first()) != QLatin1String("---"))
        return std::nullopt;
    for (qsizetype i = 1; i < lines->size(); ++i) {
        const QString line = trimSpacesAndTabs(lines->at(i));
        if (line == QLatin1String("---"))
            return std::nullopt;
        if (line.toLower().startsWith(QLatin1String("description:"))) {
            const QString value = trimSpacesAndTabs(QStringView(line).mid(12));
            return value.isEmpty() ? std::nullopt : std::optional(value);
        }
    }
    return std::nullopt;
}

std::optional<QString> firstLineDescriptionOf(const QByteArray& head) {
    const auto lines = strictLines(head.left(kFirstLineBytes));
    if (!lines)
        return std::nullopt;
    int fences = 0;
    for (const QString& raw : *lines) {
        const QString line = trimSpacesAndTabs(raw);
        if (line == QLatin1String("---")) {
            ++fences;
            continue;
        }
        if (fences == 1 || line.isEmpty())
            continue;
        const QString text = trimSpacesAndTabs(line, u"#");
        if (!text.isEmpty())
            return text;
    }
    return std::nullopt;
}

} // namespace SlashCommandCatalogue

} // namespace vantle
