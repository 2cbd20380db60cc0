#pragma once

#include "launcher/app_delegate.h"
#include "platform/quit_signals.h"
#include "runtime/cancel_token.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class Agent;
class AgentSettingsView;
class HeadlessConsole;
class LoginItem;
class MenuBarIcon;
class MenuBarPopover;
class ShowRequests;

// The application object: owns the agent, the delegate that answers quitting,
// and with a display the popover and the settings window. The popover opens
// from the tray icon; where no tray host is, it is an ordinary window
// titled "Vantle", until a tray host appears and the icon is added.
class VantleAgentApp {
public:
    static constexpr auto kTrayProbePeriod = std::chrono::seconds(1);
    // The desktop entry's id (app.vantle.agent.desktop) and the icon's name.
    static constexpr char kDesktopEntry[] = "app.vantle.agent";

    struct Options {
        bool headless = false;
        // The local server's port; absent: the standard one.
        std::optional<quint16> port;
        // Where a later start asks this one to show its window; empty: nowhere.
        QString showRequestsPath;
        // Whether a tray host is there now; the real check unless set.
        std::function<bool()> trayAvailable;
        // Given what a second start should learn of this agent (its port, its
        // unit) whenever that changes; nowhere when unset.
        std::function<void(const QByteArray&)> describe;
        // The service unit that runs this agent; empty when none.
        QString serviceUnit;
    };

    explicit VantleAgentApp(Options options);
    ~VantleAgentApp();

    // Asks to quit; the event loop ends once the core has stopped.
    void requestQuit();
    // Brings the popover (by the icon) or the window up; nothing headless.
    void showWindow();

    MenuBarPopover* popover() const { return popover_.get(); }
    MenuBarIcon* icon() const { return icon_.get(); }

private:
    void addTrayIcon();
    // A line from the show-request socket: a pairing command.
    QByteArray answerRequest(const QByteArray& line);
    void describeSelf();

    std::unique_ptr<Agent> agent_;
    AppDelegate appDelegate_;
    std::function<bool()> trayAvailable_;
    std::function<void(const QByteArray&)> describe_;
    QString serviceUnit_;
    QString socketPath_; // where commands reach it, told beside the lock
    QByteArray described_;
    std::unique_ptr<QuitSignals> quitSignals_;
    std::unique_ptr<HeadlessConsole> console_;
    std::unique_ptr<LoginItem> loginItem_;
    std::unique_ptr<MenuBarPopover> popover_;
    std::unique_ptr<AgentSettingsView> settings_;
    std::unique_ptr<MenuBarIcon> icon_;
    std::unique_ptr<ShowRequests> showRequests_;
    CancelToken closing_;
};

} // namespace vantle
