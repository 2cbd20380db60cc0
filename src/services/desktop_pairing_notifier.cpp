#include "services/desktop_pairing_notifier.h"

#include "link/phone_name.h"
#include "runtime/detached_tasks.h"
#include "services/services_log.h"

#include <QPointer>

namespace vantle {

const QString DesktopPairingNotifier::kPairingCategory = QStringLiteral("PAIRING_REQUEST");
const QString DesktopPairingNotifier::kApproveAction = QStringLiteral("PAIR_APPROVE");
const QString DesktopPairingNotifier::kDenyAction = QStringLiteral("PAIR_DENY");
const QString DesktopPairingNotifier::kRequestIDKey = QStringLiteral("requestID");
const QString DesktopPairingNotifier::kCrossedTitle = QStringLiteral("Pairing requests declined");
const QString DesktopPairingNotifier::kCrossedBody =
    QStringLiteral("Two phones asked to pair at once, so both were declined. "
                   "Ask again from one phone.");

DesktopPairingNotifier::DesktopPairingNotifier(std::shared_ptr<DesktopNotifications> notifications,
                                               QObject* parent)
    : QObject(parent), notifications_(notifications ? std::move(notifications)
                                                    : std::shared_ptr<DesktopNotifications>(
                                                          DesktopNotifications::createDefault())) {}

void DesktopPairingNotifier::setUp(Agent agent) {
    setUpNow(std::move(agent));
}

QCoro::Task<void> DesktopPairingNotifier::setUpNow(Agent agent) {
    QPointer<DesktopPairingNotifier> self(this);
    agent_ = std::move(agent);
    notifications_->onAction = [self](quint32 id, const QString& action) {
        if (self)
            self->didReceiveResponse(id, action);
    };
    notifications_->onClosed = [self](quint32 id) {
        if (self)
            self->delivered_.remove(id);
    };
    notifications_->listen();

    // The desktop shows no lock for "authentication required" nor a colour
    // for "destructive": the options are kept for what they say.
    categories_ = {Category{
        kPairingCategory,
        {Action{kApproveAction, QStringLiteral("Approve"), Action::Option::authenticationRequired},
         Action{kDenyAction, QStringLiteral("Deny"), Action::Option::destructive}}}};

    const std::shared_ptr<DesktopNotifications> notifications = notifications_;
    auto asking = notifications->requestAuthorization();
    const bool answered = co_await asking;
    if (!answered)
        qCDebug(lcServices) << "no notification service; notifications are off";
}

QString DesktopPairingNotifier::requestBody(const PendingPairing& request) {
    // The tag first and the name quoted: the name cannot pass for our words.
    const QString where = pendingPairingAskedWhere(request.asked);
    return QStringLiteral("Request %1 from %2 asks to pair %3. Approve only if your phone is "
                          "asking now and shows this tag.")
        .arg(request.tag, quotedPhoneName(request.name), where);
}

void DesktopPairingNotifier::announcePairingRequest(const PendingPairing& request) {
    announcing_.insert(request.id);
    auto posting = [](QPointer<DesktopPairingNotifier> self,
                      PendingPairing request) -> QCoro::Task<void> {
        if (!self)
            co_return;
        auto shown =
            self->post(kPairingCategory, QStringLiteral("Pairing request"), requestBody(request),
                       QVariantMap{{kRequestIDKey, request.id.toString(QUuid::WithoutBraces)}});
        const std::optional<quint32> id = co_await shown;
        if (!self || !id)
            co_return;
        // Withdrawn while it was on its way: it goes at once.
        if (!self->announcing_.remove(request.id)) {
            self->delivered_.remove(*id);
            const std::shared_ptr<DesktopNotifications> notifications = self->notifications_;
            auto closing = notifications->close(*id);
            co_await closing;
            co_return;
        }
        self->requestNotifications_.insert(request.id, *id);
    }(QPointer<DesktopPairingNotifier>(this), request);
    DetachedTasks::start(std::move(posting));
}

void DesktopPairingNotifier::withdrawPairingRequest(const QUuid& requestID) {
    announcing_.remove(requestID);
    const auto found = requestNotifications_.constFind(requestID);
    if (found == requestNotifications_.constEnd())
        return;
    const quint32 id = *found;
    requestNotifications_.erase(found);
    delivered_.remove(id);
    DetachedTasks::start(notifications_->close(id));
}

void DesktopPairingNotifier::announceCrossedRequests() {
    // Nothing to answer: shown and left to the desktop.
    const std::shared_ptr<DesktopNotifications> notifications = notifications_;
    DetachedTasks::start([](std::shared_ptr<DesktopNotifications> service) -> QCoro::Task<void> {
        auto showing = service->show(kCrossedTitle, kCrossedBody, {});
        if (!co_await showing)
            qCDebug(lcServices) << "the crossed pairing requests could not be shown";
    }(notifications));
}

QCoro::Task<std::optional<quint32>>
DesktopPairingNotifier::post(QString category, QString title, QString body, QVariantMap userInfo) {
    QPointer<DesktopPairingNotifier> self(this);
    QList<NotificationAction> actions;
    for (const Category& known : categories_)
        if (known.identifier == category)
            for (const Action& action : known.actions)
                actions.append(NotificationAction{action.identifier, action.title});
    const std::shared_ptr<DesktopNotifications> notifications = notifications_;
    auto showing = notifications->show(title, body, actions);
    const std::optional<quint32> id = co_await showing;
    if (id && self)
        self->delivered_.insert(*id, userInfo);
    co_return id;
}

void DesktopPairingNotifier::didReceiveResponse(quint32 id, const QString& action) {
    const auto found = delivered_.constFind(id);
    if (found == delivered_.constEnd())
        return;
    const QVariant value = found->value(kRequestIDKey);
    const std::optional<QString> requestText =
        value.typeId() == QMetaType::QString ? std::optional(value.toString()) : std::nullopt;
    // The answer is handled from the event loop, after the current work.
    QMetaObject::invokeMethod(
        this, [this, requestText, action] { answer(requestText, action); }, Qt::QueuedConnection);
}

void DesktopPairingNotifier::answer(const std::optional<QString>& requestText,
                                    const QString& action) {
    // A core that is gone lists no pending pairing.
    if (!requestText || !agent_.pendingPairings)
        return;
    const QUuid requestID = QUuid::fromString(*requestText);
    if (requestID.isNull())
        return;
    const QList<PendingPairing> pending = agent_.pendingPairings();
    const auto entry = std::find_if(pending.begin(), pending.end(),
                                    [&](const PendingPairing& p) { return p.id == requestID; });
    if (entry == pending.end())
        return;
    if (action == kApproveAction && agent_.approvePairing)
        agent_.approvePairing(*entry);
    else if (action == kDenyAction && agent_.denyPairing)
        agent_.denyPairing(*entry);
}

} // namespace vantle
