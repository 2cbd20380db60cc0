#include "ui/menu_bar_popover.h"

#include "app/agent_core.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace vantle {

MenuBarPopover::MenuBarPopover(AgentCore& core, std::function<void()> openSettings,
                               std::function<void()> quit, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), core_(core), status_(new QLabel(this)),
      sessions_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Vantle Agent"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("<b>Vantle Agent</b>"), this);
    layout->addWidget(title);
    layout->addWidget(status_);
    layout->addWidget(sessions_);
    auto* buttons = new QHBoxLayout;
    auto* settings = new QPushButton(QStringLiteral("Settings…"), this);
    auto* quitButton = new QPushButton(QStringLiteral("Quit"), this);
    buttons->addWidget(settings);
    buttons->addStretch();
    buttons->addWidget(quitButton);
    layout->addLayout(buttons);
    connect(settings, &QPushButton::clicked, this, [this, openSettings] {
        hide();
        openSettings();
    });
    connect(quitButton, &QPushButton::clicked, this, [quit] { quit(); });
    connect(&core_, &AgentCore::changed, this, [this](AgentCore::Field field) {
        if (field == AgentCore::Field::isRunning || field == AgentCore::Field::authenticatedClients)
            refresh();
    });
    connect(&core_.sessionRegistry(), &SessionRegistry::sessionsChanged, this,
            &MenuBarPopover::refresh);
    refresh();
}

QString MenuBarPopover::statusText() const {
    if (!core_.isRunning())
        return QStringLiteral("Offline");
    const auto devices = core_.authenticatedClients().size();
    if (devices == 0)
        return QStringLiteral("Waiting for a phone");
    return devices == 1 ? QStringLiteral("1 device connected")
                        : QStringLiteral("%1 devices connected").arg(devices);
}

QString MenuBarPopover::sessionsText() const {
    const qint64 active = core_.activeSessionCount();
    return active == 1 ? QStringLiteral("1 active session")
                       : QStringLiteral("%1 active sessions").arg(active);
}

void MenuBarPopover::toggleNear(const QPoint& anchor) {
    if (isVisible()) {
        hide();
        return;
    }
    adjustSize();
    QPoint topLeft(anchor.x() - width() / 2, anchor.y());
    if (const QScreen* screen = QGuiApplication::screenAt(anchor)) {
        const QRect area = screen->availableGeometry();
        if (topLeft.y() + height() > area.bottom())
            topLeft.setY(anchor.y() - height());
        topLeft.setX(std::clamp(topLeft.x(), area.left(), area.right() - width()));
    }
    move(topLeft);
    show();
    raise();
}

void MenuBarPopover::refresh() {
    status_->setText(statusText());
    sessions_->setText(sessionsText());
}

} // namespace vantle
