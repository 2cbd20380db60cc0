#pragma once

#include "platform/desktop_notifications.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

// Connects the application to the desktop's notifications: at every start it
// listens for the user's answers, registers the pairing-request category with
// its Approve and Deny buttons and asks for permission; a press on a button
// approves or denies the pending pairing of the phone the notification names.
// Main thread only.
class MacNotifier : public QObject {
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

    explicit MacNotifier(std::shared_ptr<DesktopNotifications> notifications,
                         QObject* parent = nullptr);

    // The one notifier of the process, on the desktop's service.
    static MacNotifier& shared();

    // Listens, registers the category (replacing any before) and asks for
    // permission; the answer is not used. Quietly does nothing more when no
    // notification service runs.
    QCoro::Task<void> setUp();
    const QList<Category>& categories() const { return categories_; }

    // Shows a notification of a registered category with its buttons; the
    // user info travels with it to the answer. Nullopt when not shown.
    QCoro::Task<std::optional<quint32>> post(QString category, QString title, QString body,
                                             QVariantMap userInfo);

    // Set by the core at start-up, holding the core weakly: the phone's
    // device id and whether the user approved (else denied).
    std::function<void(const QUuid& deviceID, bool approve)> onPairingAnswer;

private:
    void didReceiveResponse(quint32 id, const QString& action);

    std::shared_ptr<DesktopNotifications> notifications_;
    QList<Category> categories_;
    QHash<quint32, QVariantMap> delivered_; // user info of what we showed
};

} // namespace vantle
