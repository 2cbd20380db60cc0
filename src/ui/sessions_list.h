#pragma once

#include "app/agent_view.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

namespace vantle {

// The sessions that need the user first: at most four rows (logo tile, title,
// folder, status badge) and a line counting the rest. Display only.
class SessionsList : public QWidget {
    Q_OBJECT
public:
    using SessionState = AgentView::SessionState;
    using SessionRow = AgentView::SessionRow;
    static constexpr int kShownRows = 4;

    explicit SessionsList(QWidget* parent = nullptr);

    // Rebuilds the rows when what they show changed.
    void showSessions(const QList<SessionRow>& sessions);

    static int sessionListPriority(SessionState state);
    static QString statusBadgeText(SessionState state);
    static QColor statusColor(SessionState state);

private:
    QWidget* buildRow(const SessionRow& session);

    QList<QString> shownKeys_;
};

// What the middle section shows when there is no session.
QWidget* makeEmptySessionsHint(QWidget* parent);

} // namespace vantle
