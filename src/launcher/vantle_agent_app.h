#pragma once

#include "launcher/app_delegate.h"
#include "launcher/quit_signals.h"

#include <QtGlobal>

#include <memory>
#include <optional>

class QWidget;

namespace vantle {

class AgentControls;
class AgentCore;
class HeadlessConsole;
class LoginItem;
class MenuBarIcon;
class MenuBarPopover;
class AgentSettingsView;

// The application object: owns the core, the delegate that answers quitting,
// and (with a display and a tray) the menu-bar icon with its two windows.
class VantleAgentApp {
public:
    // `port`: the local server's port; absent: the standard one. Headless, the
    // pairing facts are printed on standard output.
    VantleAgentApp(bool withTray, bool headless, std::optional<quint16> port = std::nullopt);
    ~VantleAgentApp();

    // Asks to quit; the event loop ends once the core has stopped.
    void requestQuit();

private:
    AppDelegate appDelegate_;
    std::unique_ptr<AgentCore> agent_;
    std::unique_ptr<QuitSignals> quitSignals_;
    std::unique_ptr<AgentControls> controls_;
    std::unique_ptr<HeadlessConsole> console_;
    std::unique_ptr<LoginItem> loginItem_;
    std::unique_ptr<MenuBarPopover> popover_;
    std::unique_ptr<AgentSettingsView> settings_;
    std::unique_ptr<MenuBarIcon> icon_;
};

} // namespace vantle
