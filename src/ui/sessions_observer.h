#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

namespace vantle {

class AgentSession;
class SessionRegistry;

// Tells when the registry's list or a field that the views show of any of
// its sessions changes.
class SessionsObserver : public QObject {
    Q_OBJECT
public:
    explicit SessionsObserver(SessionRegistry& registry, QObject* parent = nullptr);

signals:
    void changed();

private:
    void watch();

    SessionRegistry& registry_;
    QList<QPointer<AgentSession>> watched_;
};

} // namespace vantle
