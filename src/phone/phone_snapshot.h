#pragma once

#include "phone/phone_route.h"

#include <QObject>
#include <QUuid>

#include <memory>

namespace vantle {

class ArdentaController;
class CmuxAgentScan;
class ModelCatalog;
class Outbox;
class PushSender;
class SessionEngineStates;
class SessionRegistry;
class SystemMonitor;

// What a phone is shown of the whole: the session list (to one phone after
// pairing or on request, to all as "session_list"), the prompts a hook raised,
// fresh metrics and the keep-awake state.
class PhoneSnapshot : public QObject, public PhoneHandlers {
public:
    struct Parts {
        SessionRegistry& registry;
        SessionEngineStates& engineStates;
        const ModelCatalog& modelCatalog;
        CmuxAgentScan& cmuxAgentScan;
        SystemMonitor& systemMonitor;
        std::shared_ptr<ArdentaController> ardenta;
    };
    PhoneSnapshot(Parts parts, Outbox& outbox, PushSender& pushes);

    // "session_list_request" and "metrics_subscribe".
    QList<PhoneRoute> routes() override;

    QCoro::Task<void> sendSnapshot(QUuid clientID);
    // "session_list" of every session that has not exited, then the Live Activity.
    void broadcastSessionList();
    // One fresh metrics sample, as "system_metrics" to this phone alone.
    QCoro::Task<void> sendFreshMetrics(QUuid clientID);

private:
    QCoro::Task<void> handleSessionListRequest(QUuid clientID);

    Parts parts_;
    Outbox& outbox_;
    PushSender& pushes_;
};

} // namespace vantle
