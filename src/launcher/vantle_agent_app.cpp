#include "launcher/vantle_agent_app.h"

#include "app/agent.h"
#include "app/agent_view.h"
#include "app/pairing_control.h"
#include "launcher/running_agent.h"
#include "launcher/show_requests.h"
#include "runtime/clock.h"
#include "platform/login_item.h"
#include "ui/agent_settings_view.h"
#include "ui/headless_console.h"
#include "ui/menu_bar_icon.h"
#include "ui/menu_bar_popover.h"
#include "ui/palette.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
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
    : agent_(std::make_unique<Agent>(Agent::Options{options.port}, [this] { requestQuit(); })),
      appDelegate_([] { QCoreApplication::exit(0); }, [this] { return agent_->stop(); }),
      trayAvailable_(options.trayAvailable ? std::move(options.trayAvailable)
                                           : &QSystemTrayIcon::isSystemTrayAvailable),
      describe_(std::move(options.describe)), serviceUnit_(std::move(options.serviceUnit)),
      socketPath_(options.showRequestsPath) {
    AgentView& view = agent_->view();
    QuitSignals::ignoreBrokenPipe();
    quitSignals_ = std::make_unique<QuitSignals>([this] { requestQuit(); });
    // Pairings lost to an unreadable file are said once, with or without a display.
    if (const auto notice = agent_->pairingResetNotice())
        std::fprintf(stderr, "vantle-agent: %s\n", qPrintable(*notice));
    // What cannot be saved is said once, with or without a display.
    QObject::connect(&view, &AgentView::routesChanged, &view, [&view, said = QString()]() mutable {
        const QString problem = view.routes().storageProblem;
        if (problem != said && !problem.isEmpty())
            std::fprintf(stderr, "vantle-agent: %s\n", qPrintable(problem));
        said = problem;
    });
    // Headless too: under a service manager this socket is the only way in.
    if (!options.showRequestsPath.isEmpty())
        showRequests_ = std::make_unique<ShowRequests>(
            options.showRequestsPath, [this] { showWindow(); },
            [this](const QByteArray& line) { return answerRequest(line); });
    QObject::connect(&view, &AgentView::routesChanged, &view, [this] { describeSelf(); });
    describeSelf();
    if (options.headless) {
        console_ = std::make_unique<HeadlessConsole>(view);
        console_->listenTo(0);
        return;
    }
    // With a display the console still says why phones cannot reach us.
    const auto say = [](const QString& text) {
        if (!text.isEmpty())
            std::fprintf(stderr, "vantle-agent: %s\n", qPrintable(text));
    };
    QObject::connect(&view, &AgentView::routeNews, &view, say);
    QObject::connect(&view, &AgentView::phoneNews, &view, say);
    AppearanceState::shared().followDesktop();
    // The windows carry the app's icon and name its desktop entry, which
    // matches them by their class as well (StartupWMClass).
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/vantle/app.vantle.agent.png")));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopEntry));
    loginItem_ = LoginItem::createDefault();
    settings_ = std::make_unique<AgentSettingsView>(view, *loginItem_);
    popover_ = std::make_unique<MenuBarPopover>(view, [this] {
        settings_->show();
        settings_->raise();
        settings_->activateWindow();
    });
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
    facts.socket = socketPath_;
    const AgentView::Routes routes = agent_->view().routes();
    facts.listening = routes.port != 0;
    if (facts.listening)
        facts.port = routes.port;
    else if (routes.failedPort != 0)
        facts.port = routes.failedPort;
    // Said again only when it changed: the view's routes change with every phone.
    QByteArray note = RunningAgent::note(facts);
    if (note == described_)
        return;
    described_ = note;
    describe_(note);
}

VantleAgentApp::~VantleAgentApp() {
    closing_.cancel();
}

void VantleAgentApp::addTrayIcon() {
    // From here the window is the icon's popover again.
    popover_->setStandalone(false);
    icon_ = std::make_unique<MenuBarIcon>(agent_->view(), *popover_);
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
    return answerPairingCommand(agent_->pairing(), *command).encode();
}

void VantleAgentApp::requestQuit() {
    if (appDelegate_.applicationShouldTerminate() == AppDelegate::TerminateReply::terminateNow)
        QCoreApplication::exit(0);
}

} // namespace vantle
