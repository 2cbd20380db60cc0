#include "launcher/vantle_agent_app.h"

#include "app/agent_core.h"
#include "app/agent_core_options.h"
#include "app/pairing_control.h"
#include "launcher/running_agent.h"
#include "launcher/show_requests.h"
#include "link/local_websocket_server.h"
#include "link/pairing_store.h"
#include "platform/clock.h"
#include "platform/login_item.h"
#include "ui/agent_controls.h"
#include "ui/agent_settings_view.h"
#include "ui/headless_console.h"
#include "ui/local_route_notes.h"
#include "ui/menu_bar_icon.h"
#include "ui/menu_bar_popover.h"
#include "ui/palette.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>

#include <cstdio>

namespace vantle {

namespace {

// A tray host often starts seconds after us at login: look again until one is
// there. Ends with `token`.
QCoro::Task<void> waitForTrayHost(CancelToken token, std::function<bool()> available,
                                  std::function<void()> found) {
    while (!token.isCancelled()) {
        if (available()) {
            found();
            co_return;
        }
        auto sleeping = Clock::current().sleep(VantleAgentApp::kTrayProbePeriod, token);
        if (!co_await sleeping)
            co_return;
    }
}

} // namespace

VantleAgentApp::VantleAgentApp(Options options)
    : appDelegate_([] { QCoreApplication::exit(0); }),
      trayAvailable_(options.trayAvailable ? std::move(options.trayAvailable)
                                           : &QSystemTrayIcon::isSystemTrayAvailable),
      describe_(std::move(options.describe)), serviceUnit_(std::move(options.serviceUnit)) {
    AgentCore::Options coreOptions;
    if (options.port)
        coreOptions.localPort = *options.port;
    agent_ = std::make_unique<AgentCore>(std::move(coreOptions));
    QuitSignals::ignoreBrokenPipe();
    quitSignals_ = std::make_unique<QuitSignals>([this] { requestQuit(); });
    controls_ = std::make_unique<CoreAgentControls>(*agent_);
    // Pairings lost to an unreadable file are said once, with or without a display.
    if (const auto& notice = agent_->pairingStore().resetNotice())
        std::fprintf(stderr, "vantle-agent: %s\n", qPrintable(*notice));
    // What cannot be saved is said once, with or without a display.
    QObject::connect(
        agent_.get(), &AgentCore::changed, agent_.get(), [this](AgentCore::Field field) {
            if (field == AgentCore::Field::storageProblem && !agent_->storageProblem().isEmpty())
                std::fprintf(stderr, "vantle-agent: %s\n", qPrintable(agent_->storageProblem()));
        });
    pairingControl_ =
        std::make_unique<CorePairingControl>(*agent_, [this] { controls_->revokeAllPairings(); });
    // Headless too: under a service manager this socket is the only way in.
    if (!options.showRequestsPath.isEmpty())
        showRequests_ = std::make_unique<ShowRequests>(
            options.showRequestsPath, [this] { showWindow(); },
            [this](const QByteArray& line) { return answerRequest(line); });
    QObject::connect(agent_.get(), &AgentCore::changed, agent_.get(),
                     [this](AgentCore::Field field) {
                         if (field == AgentCore::Field::lastError)
                             describeSelf();
                     });
    QObject::connect(&agent_->localServer(), &LocalWebSocketServer::listening, agent_.get(),
                     [this] { describeSelf(); });
    describeSelf();
    if (options.headless) {
        console_ = std::make_unique<HeadlessConsole>(*agent_, *controls_);
        console_->listenTo(0);
        return;
    }
    // With a display the console still says why phones cannot reach us.
    const auto say = [](const QString& text) {
        if (!text.isEmpty())
            std::fprintf(stderr, "vantle-agent: %s\n", qPrintable(text));
    };
    QObject::connect(agent_.get(), &AgentCore::changed, agent_.get(),
                     [this, say](AgentCore::Field field) {
                         if (field == AgentCore::Field::lastError)
                             say(listenProblemText(*agent_));
                         else if (field == AgentCore::Field::relayProblem)
                             say(agent_->relayProblem());
                     });
    QObject::connect(&agent_->localServer(), &LocalWebSocketServer::advertisementFailed,
                     agent_.get(), [this, say] { say(advertisementProblemText(*agent_)); });
    QObject::connect(agent_.get(), &AgentCore::phoneNews, agent_.get(), say);
    // A port that was taken: its coming free is news too.
    QObject::connect(&agent_->localServer(), &LocalWebSocketServer::listening, agent_.get(),
                     [this, say] {
                         if (agent_->listenFailure())
                             say(QStringLiteral("listening for phones on port %1")
                                     .arg(agent_->localServer().serverPort()));
                     });
    AppearanceState::shared().followDesktop();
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
    if (trayAvailable_()) {
        addTrayIcon();
        return;
    }
    std::fputs("vantle-agent: no system tray yet; showing the Vantle window\n", stderr);
    popover_->setStandalone(true);
    showWindow();
    waitForTrayHost(closing_, trayAvailable_, [this] { addTrayIcon(); });
}

void VantleAgentApp::describeSelf() {
    if (!describe_)
        return;
    RunningAgent::Facts facts;
    facts.unit = serviceUnit_;
    const LocalWebSocketServer& server = agent_->localServer();
    facts.listening = server.isListening();
    if (facts.listening)
        facts.port = server.serverPort();
    else if (agent_->listenFailure())
        facts.port = agent_->listenFailure()->port;
    describe_(RunningAgent::note(facts));
}

VantleAgentApp::~VantleAgentApp() {
    closing_.cancel();
}

void VantleAgentApp::addTrayIcon() {
    // From here the window is the icon's popover again.
    popover_->setStandalone(false);
    icon_ = std::make_unique<MenuBarIcon>(*agent_, *popover_);
    icon_->show();
}

void VantleAgentApp::showWindow() {
    if (!popover_)
        return;
    if (icon_)
        icon_->openPopover();
    else
        popover_->showStandalone();
}

QByteArray VantleAgentApp::answerRequest(const QByteArray& line) {
    const auto command = PairingCommand::decode(line);
    if (!command)
        return PairingReply{2, QStringLiteral("the agent did not understand the command\n")}
            .encode();
    return answerPairingCommand(*pairingControl_, *command).encode();
}

void VantleAgentApp::requestQuit() {
    if (appDelegate_.applicationShouldTerminate() == AppDelegate::TerminateReply::terminateNow)
        QCoreApplication::exit(0);
}

} // namespace vantle
