#pragma once

#include "platform/desktop_notifications.h"
#include "services/pairing_notifier.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace vantle {

// The desktop's notifications: at every start it listens for the user's
// answers, registers the pairing-request category with its Approve and Deny
// buttons and asks for permission; a press on a button approves or denies
// the pending pairing request the notification was shown for, and the
// notification is taken away when that request ends. Main thread only.
class DesktopPairingNotifier final : public QObject, public PairingNotifier {
    Q_OBJECT
public:
    static const QString kPairingCategory;
    static const QString kApproveAction;
    static const QString kDenyAction;
    // The key of a notification's user info that names the pairing request
    // (its id, not the phone's device id, which another phone can copy).
    static const QString kRequestIDKey;

    struct Action {
        QString identifier;
        QString title;
        enum class Option { authenticationRequired, destructive } option;
    };
    struct Category {
        QString identifier;
        QList<Action> actions;
    };

    // Null notifications: the desktop's service.
    explicit DesktopPairingNotifier(std::shared_ptr<DesktopNotifications> notifications = nullptr,
                                QObject* parent = nullptr);

    // Listens, registers the category (replacing any before) and asks for
    // permission, whose answer is not used; without a notification service it
    // quietly does nothing more.
    void setUp(Agent agent) override;
    // The same, awaitable.
    QCoro::Task<void> setUpNow(Agent agent);
    void announcePairingRequest(const PendingPairing& request) override;
    void withdrawPairingRequest(const QUuid& requestID) override;
    void announceCrossedRequests() override;
    static const QString kCrossedTitle;
    static const QString kCrossedBody;
    // The notification's body for a request: plain text.
    static QString requestBody(const PendingPairing& request);
    const QList<Category>& categories() const { return categories_; }

    // Shows a notification of a registered category with its buttons; the
    // user info travels with it to the answer. Nullopt when not shown.
    QCoro::Task<std::optional<quint32>> post(QString category, QString title, QString body,
                                             QVariantMap userInfo);

private:
    void didReceiveResponse(quint32 id, const QString& action);
    void answer(const std::optional<QString>& requestText, const QString& action);

    std::shared_ptr<DesktopNotifications> notifications_;
    Agent agent_;
    QList<Category> categories_;
    QHash<quint32, QVariantMap> delivered_; // user info of what we showed
    // The notification of each pairing request on the desktop; a request that
    // ends while its notification is being shown is closed once it is.
    QHash<QUuid, quint32> requestNotifications_;
    QSet<QUuid> announcing_;
};

} // namespace vantle
