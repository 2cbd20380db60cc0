#include "discovery/display_title.h"

#include "discovery/agent_session.h"
#include "discovery/text_trim.h"

#include <array>

namespace vantle {

bool ProcessScanner::isGenericTitle(const QString& title) {
    static const std::array<const char*, 11> genericNames{
        "claude", "claude code", "agent", "codex",  "opencode", "aider",
        "gemini", "gemini cli",  "pi",    "hermes", "openclaw"};
    static const std::array<const char*, 8> agentWords{"claude", "codex", "opencode", "aider",
                                                       "gemini", "pi",    "hermes",   "openclaw"};
    const QString t = trimBlanks(title);
    if (t.isEmpty())
        return true;
    const QString lower = t.toLower();
    for (const char* name : genericNames)
        if (lower == QLatin1String(name))
            return true;
    if (t.startsWith(QLatin1Char('/')) || t.startsWith(QLatin1Char('~')) ||
        t.startsWith(QChar(0x2026)))
        return true;
    if (t.contains(QChar(0x00B7))) {
        const QStringList parts = t.split(QChar(0x00B7), Qt::SkipEmptyParts);
        if (!parts.isEmpty()) {
            const QString first = trimBlanks(parts.first()).toLower();
            for (const char* word : agentWords)
                if (first == QLatin1String(word))
                    return true;
        }
    }
    return t.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 2;
}

QString AgentSession::displayTitle() const {
    if (titleResolved())
        return resolvedTitle() ? *resolvedTitle() : name();
    if (kind().kind() == ProcessKind::Case::cmux && !name().isEmpty() &&
        name() != QLatin1String("Agent"))
        return name();
    if (ProcessScanner::isGenericTitle(name()) && resolvedTitle())
        return *resolvedTitle();
    return name();
}

} // namespace vantle
