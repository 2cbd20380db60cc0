#pragma once

#include <QObject>
#include <QPointer>

class QSystemTrayIcon;

namespace vantle {

class AgentCore;
class MenuBarPopover;

// The tray icon: shows the count of active sessions and opens the popover.
class MenuBarIcon : public QObject {
    Q_OBJECT
public:
    MenuBarIcon(AgentCore& core, MenuBarPopover& popover, QObject* parent = nullptr);

    void show();
    QString toolTip() const;

private:
    void refresh();

    AgentCore& core_;
    MenuBarPopover& popover_;
    QSystemTrayIcon* tray_;
};

} // namespace vantle
