#include "ui/menu_bar_icon.h"

#include "app/agent_core.h"
#include "ui/menu_bar_popover.h"

#include <QCursor>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace vantle {

namespace {

QIcon drawIcon(bool running) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(running ? QColor("#e8e8e8") : QColor("#8a8a8a"), 3));
    painter.drawRoundedRect(QRectF(4, 6, 24, 20), 4, 4);
    painter.drawLine(QPointF(9, 13), QPointF(13, 16));
    painter.drawLine(QPointF(13, 16), QPointF(9, 19));
    painter.drawLine(QPointF(16, 20), QPointF(22, 20));
    return QIcon(pixmap);
}

} // namespace

MenuBarIcon::MenuBarIcon(AgentCore& core, MenuBarPopover& popover, QObject* parent)
    : QObject(parent), core_(core), popover_(popover), tray_(new QSystemTrayIcon(this)) {
    connect(&core_, &AgentCore::changed, this, [this](AgentCore::Field field) {
        if (field == AgentCore::Field::isRunning || field == AgentCore::Field::pendingPairings)
            refresh();
    });
    connect(&core_.sessionRegistry(), &SessionRegistry::sessionsChanged, this,
            &MenuBarIcon::refresh);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason) { popover_.toggleNear(QCursor::pos()); });
    refresh();
}

void MenuBarIcon::show() {
    tray_->show();
}

QString MenuBarIcon::toolTip() const {
    const qint64 active = core_.activeSessionCount();
    return active >= 1 ? QStringLiteral("Vantle Agent — %1 active").arg(active)
                       : QStringLiteral("Vantle Agent");
}

void MenuBarIcon::refresh() {
    tray_->setIcon(drawIcon(core_.isRunning()));
    tray_->setToolTip(toolTip());
}

} // namespace vantle
