#pragma once

#include "link/mac_notifier.h"
#include "platform/desktop_notifications.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace vantle {

// The desktop's notifications: at every start it listens for the user's
// answers, registers the pairing-request category with its Approve and Deny
// buttons and asks for permission; a press on a button approves or denies
// the pending pairing of the phone the notification names. Main thread only.
class DesktopMacNotifier final : public QObject, public MacNotifier {
    Q_OBJECT
public:
    static const QString kPairingCategory;
    static const QString kApproveAction;
    static const QString kDenyAction;
    // The key of a notification's user info that names the phone.
    static const QString kDeviceIDKey;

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
    explicit DesktopMacNotifier(std::shared_ptr<DesktopNotifications> notifications = nullptr,
                                QObject* parent = nullptr);

    // Listens, registers the category (replacing any before) and asks for
    // permission, whose answer is not used; without a notification service it
    // quietly does nothing more.
    void setUp(Agent agent) override;
    // The same, awaitable.
    QCoro::Task<void> setUpNow(Agent agent);
    void announcePairingRequest(const PendingPairing& request) override;
    const QList<Category>& categories() const { return categories_; }

    // Shows a notification of a registered category with its buttons; the
    // user info travels with it to the answer. Nullopt when not shown.
    QCoro::Task<std::optional<quint32>> post(QString category, QString title, QString body,
                                             QVariantMap userInfo);

private:
    void didReceiveResponse(quint32 id, const QString& action);
    void answer(const std::optional<QString>& deviceText, const QString& action);

    std::shared_ptr<DesktopNotifications> notifications_;
    Agent agent_;
    QList<Category> categories_;
    QHash<quint32, QVariantMap> delivered_; // user info of what we showed
};

} // namespace vantle
