#include "launcher/vantle_agent_app.h"

#include "app/agent_core.h"
#include "platform/login_item.h"
#include "ui/agent_controls.h"
#include "ui/agent_settings_view.h"
#include "ui/headless_console.h"
#include "ui/menu_bar_icon.h"
#include "ui/menu_bar_popover.h"

#include <QCoreApplication>

namespace vantle {

VantleAgentApp::VantleAgentApp(bool withTray, bool headless, std::optional<quint16> port)
    : appDelegate_([] { QCoreApplication::exit(0); }) {
    AgentCore::Options options;
    if (port)
        options.localPort = *port;
    agent_ = std::make_unique<AgentCore>(std::move(options));
    QuitSignals::ignoreBrokenPipe();
    quitSignals_ = std::make_unique<QuitSignals>([this] { requestQuit(); });
    controls_ = std::make_unique<CoreAgentControls>(*agent_);
    if (headless)
        console_ = std::make_unique<HeadlessConsole>(*agent_, *controls_);
    if (!withTray)
        return;
    loginItem_ = LoginItem::createDefault();
    settings_ = std::make_unique<AgentSettingsView>(*agent_, *controls_, *loginItem_);
    popover_ = std::make_unique<MenuBarPopover>(
        *agent_, *controls_,
        [this] {
            settings_->show();
            settings_->raise();
            settings_->activateWindow();
        },
        [this] { requestQuit(); });
    icon_ = std::make_unique<MenuBarIcon>(*agent_, *popover_);
    icon_->show();
}

VantleAgentApp::~VantleAgentApp() = default;

void VantleAgentApp::requestQuit() {
    if (appDelegate_.applicationShouldTerminate() == AppDelegate::TerminateReply::terminateNow)
        QCoreApplication::exit(0);
}

} // namespace vantle
