#include "app/core_agent_view.h"

#include "app/agent_core.h"
#include "appinfo/device_info.h"
#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "discovery/session_registry.h"
#include "link/identity_store.h"
#include "link/local_websocket_server.h"
#include "link/pairing_store.h"
#include "link/phone_name.h"
#include "phone/phone_units.h"
#include "platform/host_info.h"
#include "runtime/detached_tasks.h"
#include "services/ardenta_controller.h"
#include "services/terminal_control_installers.h"
#include "services/terminal_control_switch.h"
#include "terminals/cmux/cmux_settings.h"
#include "terminals/cmux/cmux_socket.h"

#include <QFileInfo>

#include <algorithm>

namespace vantle {

namespace {

AgentView::SessionState viewState(vantle::SessionState state) {
    using S = vantle::SessionState;
    switch (state) {
    case S::running: return AgentView::SessionState::running;
    case S::thinking: return AgentView::SessionState::thinking;
    case S::editing: return AgentView::SessionState::editing;
    case S::waitingForInput: return AgentView::SessionState::waitingForInput;
    case S::idle: return AgentView::SessionState::idle;
    case S::exited: return AgentView::SessionState::exited;
    case S::paused: return AgentView::SessionState::paused;
    case S::failed: return AgentView::SessionState::failed;
    }
    return AgentView::SessionState::idle;
}

} // namespace

QStringList AgentView::Routes::problems() const {
    QStringList all{listenProblem, advertisementProblem, relayProblem, storageProblem};
    all.removeAll(QString());
    return all;
}

qsizetype AgentView::Sessions::active() const {
    return std::count_if(rows.begin(), rows.end(),
                         [](const SessionRow& row) { return row.state != SessionState::exited; });
}

AgentMark agentMarkOf(const QString& kind) {
    const AgentKindRow* row = agentKindRow(agentKindFromRaw(kind));
    switch (row ? row->logo : AgentLogo::none) {
    case AgentLogo::claudeCode: return AgentMark::claudeCode;
    case AgentLogo::codex: return AgentMark::codex;
    case AgentLogo::openCode: return AgentMark::openCode;
    case AgentLogo::none: break;
    }
    return AgentMark::none;
}

QStringList exampleAgentCommands() {
    QStringList commands;
    for (const AgentKindRow* row : ptwWrappedAgents())
        if (row->logo != AgentLogo::none)
            commands << QString::fromLatin1(row->command);
    return commands;
}

QString quotedPhoneNameShown(const QString& name) {
    return quotedPhoneName(shownPhoneName(name));
}

QString turnedAwayNotice() {
    // Denying makes no lasting room: whoever holds the code asks again from
    // another address and takes the place first. Only a new code keeps them out.
    return QStringLiteral("Further pairing requests were turned away: %1 already wait on the "
                          "local network, and whoever sent them has the pairing code. Run "
                          "\"vantle-agent pairing revoke\" (it unpairs every phone and makes a "
                          "new code), then pair your phone with the new code; denying them "
                          "makes room only until the next one asks.")
        .arg(PairingHandler::kMaxHeldRequests);
}

QString agentVersion() {
    return DeviceInfo::appVersion();
}

QString agentBuild() {
    return DeviceInfo::appBuild();
}

CoreAgentView::CoreAgentView(AgentCore& core, std::function<void()> quit, QObject* parent)
    : AgentView(parent), core_(core), quit_(std::move(quit)) {
    watchCore();
    watchSessions();
}

CoreAgentView::~CoreAgentView() = default;

void CoreAgentView::watchCore() {
    using Field = AgentCore::Field;
    connect(&core_, &AgentCore::changed, this, [this](Field field) {
        switch (field) {
        case Field::isRunning:
        case Field::connectedDevices:
        case Field::storageProblem: emit routesChanged(); break;
        case Field::lastError:
            emit routesChanged();
            sayRoute(listenProblem());
            break;
        case Field::relayProblem:
            emit routesChanged();
            sayRoute(core_.relayProblem());
            break;
        // A phone pairs only by authenticating, so the paired list is read again then.
        case Field::authenticatedClients:
            emit routesChanged();
            emit pairingChanged();
            break;
        case Field::pendingPairings: emit pairingChanged(); break;
        case Field::terminalControlEnabled:
        case Field::ardentaActive: emit settingsChanged(); break;
        default: break;
        }
    });
    // The core starts listening a few steps after it starts running.
    connect(&core_.localServer(), &LocalWebSocketServer::listening, this, [this] {
        emit routesChanged();
        // A port that was taken: its coming free is news too.
        if (core_.listenFailure())
            sayRoute(QStringLiteral("listening for phones on port %1")
                         .arg(core_.localServer().serverPort()));
    });
    connect(&core_.localServer(), &LocalWebSocketServer::advertisementFailed, this, [this] {
        emit routesChanged();
        sayRoute(advertisementProblem());
    });
    connect(&core_, &AgentCore::phoneNews, this, &AgentView::phoneNews);
    connect(&core_, &AgentCore::pairingRequestsCrossedNotice, this,
            &AgentView::pairingRequestsCrossed);
    connect(&core_, &AgentCore::pairingRequestEndedNotice, this,
            [this](const PendingPairing& request, PairingRequestEnd why) {
                emit pairingRequestEnded(shownRequest(request), why);
            });
    connect(&core_, &AgentCore::pairingRequestTurnedAwayNotice, this, &AgentView::pairingChanged);
    connect(&core_.cmuxSettings(), &CmuxSettings::changed, this, &AgentView::settingsChanged);
    connect(&core_.installers(), &TerminalControlInstallers::statusChanged, this,
            &AgentView::settingsChanged);
    connect(&core_.sessionRegistry(), &SessionRegistry::sessionsChanged, this, [this] {
        watchSessions();
        emit sessionsChanged();
    });
    connect(&core_.sessionRegistry(), &SessionRegistry::cmuxAccessDeniedChanged, this,
            &AgentView::sessionsChanged);
}

void CoreAgentView::watchSessions() {
    for (const auto& session : watched_)
        if (session)
            disconnect(session, nullptr, this, nullptr);
    watched_.clear();
    for (const auto& session : core_.sessionRegistry().sessions()) {
        watched_.append(session.get());
        connect(session.get(), &AgentSession::changed, this, [this](AgentSession::Field field) {
            using F = AgentSession::Field;
            if (field == F::state || field == F::name || field == F::kind ||
                field == F::detectedAgentKind || field == F::workingDirectory ||
                field == F::resolvedTitle)
                emit sessionsChanged();
        });
    }
}

void CoreAgentView::sayRoute(const QString& line) {
    if (!line.isEmpty())
        emit routeNews(line);
}

QString CoreAgentView::listenProblem() const {
    const auto& failure = core_.listenFailure();
    if (!failure)
        return {};
    return QStringLiteral("cannot listen on port %1: %2; trying again every %3 s. Stop the "
                          "program that holds it, or stop this agent and start vantle-agent "
                          "with --port N to use another port")
        .arg(failure->port)
        .arg(failure->reason)
        .arg(std::chrono::duration_cast<std::chrono::seconds>(AgentCore::kListenRetryPeriod)
                 .count());
}

QString CoreAgentView::advertisementProblem() const {
    const LocalWebSocketServer& server = core_.localServer();
    const auto& problem = server.advertisementProblem();
    if (!problem || !server.isListening())
        return {};
    const QStringList addresses = HostInfo::networkAddresses();
    const QString port = QString::number(server.serverPort());
    if (addresses.isEmpty())
        return QStringLiteral("not advertised on the local network (%1); phones can still "
                              "connect to this machine's address on port %2")
            .arg(*problem, port);
    return QStringLiteral("not advertised on the local network (%1); phones can still connect "
                          "to %2 on port %3")
        .arg(*problem, addresses.join(QLatin1String(" or ")), port);
}

AgentView::Routes CoreAgentView::routes() const {
    Routes routes;
    routes.running = core_.isRunning();
    const LocalWebSocketServer& server = core_.localServer();
    routes.port = server.isListening() ? server.serverPort() : 0;
    if (const auto& failure = core_.listenFailure())
        routes.failedPort = failure->port;
    routes.listenProblem = listenProblem();
    routes.advertisementProblem = advertisementProblem();
    routes.relayProblem = core_.relayProblem();
    routes.storageProblem = core_.storageProblem();
    routes.connectedPhones = core_.authenticatedClients().size();
    return routes;
}

AgentView::PairingRequest CoreAgentView::shownRequest(const PendingPairing& request) {
    return {request.id, request.name, request.tag,
            request.asked == PendingPairing::Asked::throughRelay};
}

AgentView::Pairing CoreAgentView::pairing() const {
    Pairing pairing;
    const PairingStore& store = core_.pairingStore();
    pairing.code = store.code();
    // A code that could not be saved is in no file (the file, if any, holds
    // an older one).
    if (!store.saveFailure())
        pairing.codeFile = PairingStore::fileURL();
    pairing.pairedDevices = store.pairedDevices.values();
    std::sort(pairing.pairedDevices.begin(), pairing.pairedDevices.end(),
              [](const QUuid& a, const QUuid& b) { return a.toString() < b.toString(); });
    for (const QUuid& device : pairing.pairedDevices)
        pairing.pairedNames.append(store.deviceNames.value(device));
    for (const PendingPairing& request : core_.pendingPairings())
        pairing.requests.append(shownRequest(request));
    pairing.turnedAway = core_.phone().pairing.turnedAway();
    return pairing;
}

AgentView::Machine CoreAgentView::machine() const {
    Machine machine;
    machine.name = DeviceInfo::machineName();
    if (IdentityStore* identity = core_.identityStore()) {
        machine.deviceID = identity->deviceID();
        machine.publicKey = identity->publicKey();
    }
    machine.version = DeviceInfo::appVersion() + QStringLiteral(" (build ") +
                      DeviceInfo::appBuild() + QStringLiteral(")");
    return machine;
}

AgentView::Sessions CoreAgentView::sessions() const {
    Sessions sessions;
    const SessionRegistry& registry = core_.sessionRegistry();
    sessions.cmuxAccessDenied = registry.cmuxAccessDenied();
    // The core's client speaks at the default path. A stat of a local file:
    // no wait worth a thread.
    const QFileInfo socket(QString::fromLatin1(CmuxClient::defaultSocketPath));
    sessions.cmuxSocketFound = socket.exists() || socket.isSymLink();
    for (const auto& session : registry.sessions())
        sessions.rows.append({session->id(), session->name(), session->displayTitle(),
                              session->workingDirectory(),
                              session->detectedAgentKind().value_or(QStringLiteral("shell")),
                              viewState(session->state()), rawValue(session->state())});
    return sessions;
}

AgentView::Settings CoreAgentView::settings() const {
    Settings settings;
    settings.terminalControl = requested_.value_or(core_.terminalControlEnabled());
    settings.keepAwake = core_.ardentaActive();
    settings.keepAwakeProblem = core_.ardenta()->refusal();
    settings.installProblems = core_.installers().status();
    settings.cmuxPassword = core_.cmuxSettings().socketPassword();
    return settings;
}

std::optional<QString> CoreAgentView::pairingResetNotice() const {
    return core_.pairingStore().resetNotice();
}

PairingAnswer CoreAgentView::answerPairing(const PairingRequestChoice& choice,
                                           PairingVerdict verdict) {
    return core_.phone().pairing.answer(choice, verdict);
}

void CoreAgentView::revokeAllPairings() {
    core_.phone().pairing.resetPairing();
    emit pairingChanged();
}

void CoreAgentView::setTerminalControl(bool enabled) {
    const quint64 request = ++requests_;
    requested_ = enabled;
    emit settingsChanged();
    // Only the last request's end clears it: an earlier one ending says nothing
    // of what the user asked for since.
    DetachedTasks::start([](QPointer<CoreAgentView> self, QCoro::Task<void> switching,
                            quint64 request) -> QCoro::Task<void> {
        co_await switching;
        if (!self || self->requests_ != request)
            co_return;
        self->requested_.reset();
        emit self->settingsChanged();
    }(this, core_.terminalControlSwitch().set(enabled), request));
}

void CoreAgentView::setKeepAwake(bool enabled) {
    // ardentaActive follows through the controller's change callback. The
    // task holds the controller, which outlives the core while it answers.
    DetachedTasks::start([](QPointer<CoreAgentView> self,
                            std::shared_ptr<ArdentaController> ardenta,
                            bool enabled) -> QCoro::Task<void> {
        if (enabled) {
            auto enabling =
                ardenta->enable(ArdentaController::Mode::indefinite, std::nullopt, false);
            co_await enabling;
        } else {
            auto disabling = ardenta->disable();
            co_await disabling;
        }
        // A refusal leaves the state as it was: the window reads why.
        if (self)
            emit self->settingsChanged();
    }(this, core_.ardenta(), enabled));
}

void CoreAgentView::setCmuxPassword(const QString& password) {
    core_.cmuxSettings().setSocketPassword(password);
}

void CoreAgentView::quit() {
    if (quit_)
        quit_();
}

} // namespace vantle
