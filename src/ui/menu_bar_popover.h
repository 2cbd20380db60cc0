#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace vantle {

class AgentCore;

// The window that opens from the tray icon: connection status, sessions and
// the way to settings and quitting.
class MenuBarPopover : public QWidget {
    Q_OBJECT
public:
    MenuBarPopover(AgentCore& core, std::function<void()> openSettings, std::function<void()> quit,
                   QWidget* parent = nullptr);

    // View state, as the window starts.
    bool showPairingCode = false;
    QString pairingCode = QStringLiteral("------");
    bool confirmForget = false;
    bool showControlDetail = false;

    QString statusText() const;
    QString sessionsText() const;
    void toggleNear(const QPoint& anchor);

private:
    void refresh();

    AgentCore& core_;
    QLabel* status_;
    QLabel* sessions_;
};

} // namespace vantle
