#include "ui/sessions_list.h"

#include "ui/agent_logo_tile.h"
#include "ui/brand_dot.h"
#include "ui/card_parts.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/widgets.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace vantle {

SessionsList::SessionsList(QWidget* parent) : QWidget(parent) {
    setObjectName("sessionsList");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(0);
}

void SessionsList::showSessions(const QList<SessionRow>& sessions) {
    QList<SessionRow> shown;
    for (const auto& session : sessions)
        if (session.state != SessionState::exited)
            shown.append(session);
    std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
        return sessionListPriority(a.state) < sessionListPriority(b.state);
    });
    const qsizetype more = std::max<qsizetype>(0, shown.size() - kShownRows);
    shown = shown.mid(0, kShownRows);
    QList<QString> keys;
    for (const auto& session : shown)
        keys.append(session.id.toString() + session.stateName + session.title +
                    session.workingDirectory + session.agentKind);
    keys.append(QString::number(more));
    if (keys == shownKeys_)
        return;
    shownKeys_ = keys;
    auto* list = layout();
    while (QLayoutItem* item = list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < shown.size(); ++i) {
        list->addWidget(buildRow(shown[i]));
        if (i + 1 < shown.size()) {
            auto* separator = new Divider(this, 42);
            separator->setObjectName("rowSeparator");
            separator->setColor(Palette::hairline());
            list->addWidget(separator);
        }
    }
    if (more > 0) {
        auto* summary = makeLabel("moreSessions", QStringLiteral("+%1 more").arg(more),
                                  systemFont(10, QFont::Medium, true), Palette::muted(), this);
        summary->setContentsMargins(14, 8, 14, 0);
        list->addWidget(summary);
    }
}

QWidget* SessionsList::buildRow(const SessionRow& session) {
    auto* row = new QWidget(this);
    row->setObjectName("sessionRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(10);
    auto* tile = new AgentLogoTile(session.agentKind, 22, row);
    tile->setObjectName("logoTile");
    layout->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new ElidedLabel(session.title, row);
    title->setObjectName("sessionTitle");
    styleLabel(title, systemFont(12, QFont::Medium), Palette::text());
    texts->addWidget(title);
    QString folder = QDir::cleanPath(session.workingDirectory).section(u'/', -1);
    if (folder.isEmpty() && session.workingDirectory == QLatin1String("/"))
        folder = QStringLiteral("/");
    auto* folderLabel = new ElidedLabel(folder, row);
    folderLabel->setObjectName("sessionFolder");
    styleLabel(folderLabel, systemFont(9.5, QFont::Medium, true), Palette::muted());
    texts->addWidget(folderLabel);
    layout->addLayout(texts, 1);
    layout->addSpacing(6);
    const SessionState state = session.state;
    const QColor color = statusColor(state);
    auto* badge = new QHBoxLayout;
    badge->setSpacing(5);
    auto* dot = new BrandDot(color, 5, state == SessionState::running, row);
    dot->setObjectName("statusDot");
    badge->addWidget(dot);
    badge->addWidget(makeLabel("statusBadge", statusBadgeText(state),
                               systemFont(9, QFont::DemiBold, false, 0.4), color, row));
    layout->addLayout(badge);
    return row;
}

int SessionsList::sessionListPriority(SessionState state) {
    switch (state) {
    case SessionState::waitingForInput: return 0;
    case SessionState::paused: return 1;
    case SessionState::running:
    case SessionState::thinking:
    case SessionState::editing: return 2;
    case SessionState::idle:
    case SessionState::exited:
    case SessionState::failed: return 3;
    }
    return 3;
}

QString SessionsList::statusBadgeText(SessionState state) {
    switch (state) {
    case SessionState::running:
    case SessionState::thinking:
    case SessionState::editing: return QStringLiteral("WORKING");
    case SessionState::waitingForInput: return QStringLiteral("NEEDS YOU");
    case SessionState::paused: return QStringLiteral("PAUSED");
    case SessionState::idle:
    case SessionState::exited:
    case SessionState::failed: return QStringLiteral("IDLE");
    }
    return QStringLiteral("IDLE");
}

QColor SessionsList::statusColor(SessionState state) {
    switch (state) {
    case SessionState::running:
    case SessionState::thinking:
    case SessionState::editing: return Palette::active();
    case SessionState::waitingForInput: return Palette::attention();
    case SessionState::paused: return Palette::paused();
    default: return Palette::muted();
    }
}

QWidget* makeEmptySessionsHint(QWidget* parent) {
    auto* hint = new QWidget(parent);
    hint->setObjectName("emptySessionsHint");
    auto* column = new QVBoxLayout(hint);
    column->setContentsMargins(16, 22, 16, 22);
    column->setSpacing(7);
    column->addWidget(makeLabel("emptyTitle", "No sessions yet", systemFont(12, QFont::DemiBold),
                                Palette::secondaryText(), hint),
                      0, Qt::AlignHCenter);
    auto* line = wrappedLabel("emptyAgents",
                              QStringLiteral("Run  %1  in any terminal")
                                  .arg(exampleAgentCommands().join(QStringLiteral(" \u00B7 "))),
                              systemFont(10, QFont::Medium, true), Palette::muted(), hint);
    line->setAlignment(Qt::AlignHCenter);
    column->addWidget(line);
    return hint;
}

} // namespace vantle
