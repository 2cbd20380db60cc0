#include "discovery/display_title.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "discovery/text_trim.h"

namespace vantle {

bool ProcessScanner::isGenericTitle(const QString& title) {
    const QString t = trimBlanks(title);
    if (t.isEmpty())
        return true;
    const QString lower = t.toLower();
    if (lower == QLatin1String("agent"))
        return true;
    for (const AgentKindRow& row : kAgentKinds)
        if (lower == QLatin1String(row.command) ||
            (row.titleName && lower == QLatin1String(row.titleName)))
            return true;
    if (t.startsWith(QLatin1Char('/')) || t.startsWith(QLatin1Char('~')) ||
        t.startsWith(QChar(0x2026)))
        return true;
    if (t.contains(QChar(0x00B7))) {
        const QStringList parts = t.split(QChar(0x00B7), Qt::SkipEmptyParts);
        if (!parts.isEmpty()) {
            const QString first = trimBlanks(parts.first()).toLower();
            for (const AgentKindRow& row : kAgentKinds)
                if (first == QLatin1String(row.command))
                    return true;
        }
    }
    return t.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 2;
}

QString AgentSession::displayTitle() const {
    if (titleResolved())
        return resolvedTitle() ? *resolvedTitle() : name();
    if (isCmuxSurfaceKind(kind().kind()) && !name().isEmpty() && name() != QLatin1String("Agent"))
        return name();
    if (ProcessScanner::isGenericTitle(name()) && resolvedTitle())
        return *resolvedTitle();
    return name();
}

} // namespace vantle
