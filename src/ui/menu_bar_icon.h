#pragma once

#include <QObject>
#include <QPixmap>

class QLabel;
class QSystemTrayIcon;
class QWidget;

namespace vantle {

class AgentCore;
class MenuBarPopover;

// The tray icon. Its picture is the label: the logo, the number of sessions
// that have not exited (from 1) and a dot while a phone asks to pair.
class MenuBarIcon : public QObject {
    Q_OBJECT
public:
    MenuBarIcon(AgentCore& core, MenuBarPopover& popover, QObject* parent = nullptr);
    ~MenuBarIcon() override;

    void show();
    // The label as laid out, its parts named "logo", "count" and "pairingDot".
    QWidget* label() const { return label_; }
    QPixmap pixmap() const;

private:
    void refresh();

    AgentCore& core_;
    MenuBarPopover& popover_;
    QSystemTrayIcon* tray_;
    QWidget* label_;
    QLabel* count_;
    QWidget* dot_;
};

} // namespace vantle
