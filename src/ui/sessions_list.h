#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

namespace vantle {

class AgentSession;
enum class SessionState;

// The sessions that need the user first: at most four rows (logo tile, title,
// folder, status badge) and a line counting the rest. Display only.
class SessionsList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShownRows = 4;

    explicit SessionsList(QWidget* parent = nullptr);

    // Rebuilds the rows when what they show changed.
    void showSessions(const QList<std::shared_ptr<AgentSession>>& sessions);

    static int sessionListPriority(SessionState state);
    static QString statusBadgeText(SessionState state);
    static QColor statusColor(SessionState state);

private:
    QWidget* buildRow(const AgentSession& session);

    QList<QString> shownKeys_;
};

// What the middle section shows when there is no session.
QWidget* makeEmptySessionsHint(QWidget* parent);

} // namespace vantle
