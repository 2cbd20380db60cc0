#include "link/mac_notifier.h"

#include <QLoggingCategory>
#include <QPointer>

namespace vantle {

Q_LOGGING_CATEGORY(lcNotifier, "vantle.link.notifier", QtWarningMsg)

const QString MacNotifier::kPairingCategory = QStringLiteral("PAIRING_REQUEST");
const QString MacNotifier::kApproveAction = QStringLiteral("PAIR_APPROVE");
const QString MacNotifier::kDenyAction = QStringLiteral("PAIR_DENY");
const QString MacNotifier::kDeviceIDKey = QStringLiteral("deviceID");

MacNotifier::MacNotifier(std::shared_ptr<DesktopNotifications> notifications, QObject* parent)
    : QObject(parent), notifications_(std::move(notifications)) {}

MacNotifier& MacNotifier::shared() {
    // Kept for the life of the process.
    static MacNotifier* notifier = new MacNotifier(DesktopNotifications::createDefault());
    return *notifier;
}

QCoro::Task<void> MacNotifier::setUp() {
    QPointer<MacNotifier> self(this);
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
        qCDebug(lcNotifier) << "no notification service; notifications are off";
}

QCoro::Task<std::optional<quint32>> MacNotifier::post(QString category, QString title, QString body,
                                                      QVariantMap userInfo) {
    QPointer<MacNotifier> self(this);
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

void MacNotifier::didReceiveResponse(quint32 id, const QString& action) {
    const auto found = delivered_.constFind(id);
    if (found == delivered_.constEnd())
        return;
    const QVariant value = found->value(kDeviceIDKey);
    const std::optional<QString> deviceText =
        value.typeId() == QMetaType::QString ? std::optional(value.toString()) : std::nullopt;
    // The answer is handled from the event loop, after the current work.
    QPointer<MacNotifier> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, deviceText, action] {
            if (!self || !self->onPairingAnswer || !deviceText)
                return;
            const QUuid deviceID = QUuid::fromString(*deviceText);
            if (deviceID.isNull())
                return;
            if (action == kApproveAction)
                self->onPairingAnswer(deviceID, true);
            else if (action == kDenyAction)
                self->onPairingAnswer(deviceID, false);
        },
        Qt::QueuedConnection);
}

} // namespace vantle
