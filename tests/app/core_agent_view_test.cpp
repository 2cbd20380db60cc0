// The windows' view over a real core: what it reads follows the core, and
// what it is asked reaches the core.
#include "app/core_agent_view.h"
#include "appinfo/device_info.h"
#include "core_fixture.h"
#include "link/pairing_tag.h"
#include "runtime/detached_tasks.h"
#include "runtime/wait_list.h"
#include "services/shell_integration.h"
#include "services/user_installers.h"
#include "support/platform/memory_secret_store.h"
#include "support/platform/silent_service_advertiser.h"
#include "terminals/cmux/cmux_settings.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>

using namespace vantle;
using namespace vantle::test;

namespace {

class CoreAgentViewTest : public CoreTest {
protected:
    // Whether this machine runs avahi-daemon is no matter here.
    void adjust(AgentCore::Options& options) override {
        options.advertiser = [] { return std::make_unique<SilentServiceAdvertiser>(); };
    }
};

// Installers that take as long as the test says: each run waits for release().
class GatedInstallers final : public TerminalControlInstallers {
public:
    QCoro::Task<void> installWrapper() override { co_return; }
    QCoro::Task<void> installHooks(bool) override { co_await gate; }
    QCoro::Task<void> removeHooks() override { co_await gate; }
    void release() { gate.wakeAll(); }
    WaitList gate;
};

// An advertisement that fails as the DNS-SD library does without its daemon.
class RefusedAdvertiser final : public ServiceAdvertiser {
public:
    void publish(const QString&, const QString&, const QString&, quint16) override {
        onFailed(QStringLiteral("avahi-daemon is not running or cannot be reached"));
    }
    void stop() override {}
};

// A core started from the event loop with `adjust` applied, in the test's home.
std::unique_ptr<AgentCore> startedCore(ScriptedSources& scripts,
                                       const std::function<void(AgentCore::Options&)>& adjust) {
    AgentCore::Options options;
    options.discoverySources = scripts.sources();
    options.localPort = 0;
    options.advertiser = [] { return std::make_unique<SilentServiceAdvertiser>(); };
    options.secrets = std::make_shared<MemorySecretStore>();
    options.installers = std::make_shared<NullTerminalControlInstallers>();
    if (adjust)
        adjust(options);
    return std::make_unique<AgentCore>(std::move(options));
}

} // namespace

TEST_F(CoreAgentViewTest, TheReadModelFollowsTheCore) {
    CoreAgentView view(*core);
    QSignalSpy routes(&view, &AgentView::routesChanged);
    QSignalSpy pairing(&view, &AgentView::pairingChanged);
    QSignalSpy sessions(&view, &AgentView::sessionsChanged);
    QSignalSpy settings(&view, &AgentView::settingsChanged);

    const AgentView::Routes start = view.routes();
    EXPECT_TRUE(start.running);
    EXPECT_EQ(start.port, inside().localServer().serverPort());
    EXPECT_EQ(start.failedPort, 0);
    EXPECT_TRUE(start.problems().isEmpty());
    EXPECT_EQ(start.connectedPhones, 0);
    const AgentView::Machine machine = view.machine();
    EXPECT_EQ(machine.name, DeviceInfo::machineName());
    EXPECT_EQ(machine.deviceID, inside().identityStore()->deviceID());
    EXPECT_EQ(machine.publicKey, inside().identityStore()->publicKey());
    EXPECT_EQ(machine.version,
              DeviceInfo::appVersion() + " (build " + DeviceInfo::appBuild() + ")");
    EXPECT_EQ(view.pairing().code, store->code());
    EXPECT_EQ(view.pairing().codeFile, PairingStore::fileURL());
    EXPECT_TRUE(view.pairing().pairedDevices.isEmpty());
    EXPECT_EQ(view.settings(), AgentView::Settings{});

    // A phone that pairs is a connected phone and a paired device.
    auto phone = pairedPhone();
    ASSERT_TRUE(waitUntil([&] { return view.routes().connectedPhones == 1; }));
    EXPECT_FALSE(routes.isEmpty());
    EXPECT_FALSE(pairing.isEmpty());
    EXPECT_EQ(view.pairing().pairedDevices, QList<QUuid>({phone->deviceID()}));
    // Under the name it paired with, which the Forget question shows.
    EXPECT_EQ(view.pairing().pairedNames, QStringList({"Test Phone"}));

    // A session found, then its state: a row, then the row's new state.
    AgentSession* session = addSession(agentReport(41, "agent:codex:41:/", "/work/tool"));
    ASSERT_NE(session, nullptr);
    ASSERT_FALSE(sessions.isEmpty());
    ASSERT_EQ(view.sessions().rows.size(), 1);
    AgentView::SessionRow row = view.sessions().rows.first();
    EXPECT_EQ(row.id, session->id());
    EXPECT_EQ(row.name, session->name());
    EXPECT_EQ(row.title, session->displayTitle());
    EXPECT_EQ(row.workingDirectory, "/work/tool");
    EXPECT_EQ(row.agentKind, session->detectedAgentKind().value_or("shell"));
    EXPECT_EQ(view.sessions().active(), 1);
    const struct {
        SessionState state;
        AgentView::SessionState shown;
        const char* name;
    } states[] = {
        {SessionState::waitingForInput, AgentView::SessionState::waitingForInput,
         "waitingForInput"},
        {SessionState::thinking, AgentView::SessionState::thinking, "thinking"},
        {SessionState::paused, AgentView::SessionState::paused, "paused"},
        {SessionState::exited, AgentView::SessionState::exited, "exited"},
    };
    for (const auto& c : states) {
        sessions.clear();
        session->setState(c.state);
        EXPECT_FALSE(sessions.isEmpty()) << c.name;
        row = view.sessions().rows.first();
        EXPECT_EQ(row.state, c.shown) << c.name;
        EXPECT_EQ(row.stateName, c.name);
    }
    EXPECT_EQ(view.sessions().active(), 0);

    // What cannot be kept, and the relay's problem, are routes' problems.
    routes.clear();
    inside().storageProblem.set("cannot keep the pairing");
    inside().relayProblem.set("the relay is off");
    EXPECT_GE(routes.size(), 2);
    EXPECT_EQ(view.routes().problems(),
              QStringList({"the relay is off", "cannot keep the pairing"}));

    inside().terminalControlEnabled.set(true);
    EXPECT_FALSE(settings.isEmpty());
    EXPECT_TRUE(view.settings().terminalControl);
}

// Why phones cannot reach or find this machine, in the words every window
// and the console use, said once as news too.
TEST(CoreAgentViewRoutes, SayWhyPhonesCannotReachOrFindThisMachine) {
    ScopedHome home;
    ScriptedSources scripts;
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    const QString cannotListen =
        QStringLiteral("cannot listen on port %1: Address already in use; trying again every "
                       "5 s. Stop the program that holds it, or stop this agent and start "
                       "vantle-agent with --port N to use another port")
            .arg(holder.serverPort());
    const QString notAdvertised =
        QStringLiteral("not advertised on the local network (avahi-daemon is not running or "
                       "cannot be reached); phones can still connect to ");
    struct Case {
        const char* name;
        std::function<void(AgentCore::Options&)> adjust;
        QString listen;        // exact
        QString advertisement; // its start
    };
    const Case cases[] = {
        {"taken port",
         [&](AgentCore::Options& options) { options.localPort = holder.serverPort(); },
         cannotListen, ""},
        {"no advertisement",
         [](AgentCore::Options& options) {
             options.advertiser = [] { return std::make_unique<RefusedAdvertiser>(); };
         },
         "", notAdvertised},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto core = startedCore(scripts, test.adjust);
        CoreAgentView view(*core);
        QStringList news;
        QObject::connect(&view, &AgentView::routeNews,
                         [&](const QString& line) { news.append(line); });
        ASSERT_TRUE(waitUntil([&] {
            const AgentView::Routes routes = view.routes();
            return !routes.listenProblem.isEmpty() || !routes.advertisementProblem.isEmpty();
        }));
        const AgentView::Routes routes = view.routes();
        EXPECT_EQ(routes.listenProblem, test.listen) << routes.listenProblem.toStdString();
        EXPECT_EQ(routes.failedPort, test.listen.isEmpty() ? 0 : holder.serverPort());
        EXPECT_EQ(routes.port != 0, test.listen.isEmpty());
        EXPECT_EQ(routes.advertisementProblem.isEmpty(), test.advertisement.isEmpty());
        if (!test.advertisement.isEmpty()) {
            EXPECT_TRUE(routes.advertisementProblem.startsWith(test.advertisement))
                << routes.advertisementProblem.toStdString();
        }
        EXPECT_EQ(news, routes.problems());
    }
}

// Answers by request and by tag reach the core's pairing; revoking makes a
// new code; the cmux password, keep-awake and quit reach their parts.
TEST_F(CoreAgentViewTest, TheCommandsAct) {
    bool quit = false;
    CoreAgentView view(*core, [&] { quit = true; });
    QSignalSpy pairing(&view, &AgentView::pairingChanged);
    const PendingPairing older{QUuid::createUuid(), QUuid::createUuid(),
                               QUuid::createUuid(), "older",
                               QByteArray(32, 'o'), pairingTag(QByteArray(32, 'o'), {}, {})};
    const PendingPairing newer{QUuid::createUuid(), QUuid::createUuid(),
                               QUuid::createUuid(), "newer",
                               QByteArray(32, 'n'), pairingTag(QByteArray(32, 'n'), {}, {})};
    inside().pendingPairings.set({older, newer});
    EXPECT_FALSE(pairing.isEmpty());
    EXPECT_EQ(view.pairing().requests,
              QList<AgentView::PairingRequest>(
                  {{older.id, "older", older.tag}, {newer.id, "newer", newer.tag}}));

    const auto byTag = [&](const QString& tag) {
        return view.answerPairing(PairingRequestChoice::withTag(tag), PairingVerdict::approve);
    };
    EXPECT_EQ(byTag("zzzzz-zzzzz").outcome, PairingAnswer::Outcome::unknown);
    EXPECT_EQ(byTag(newer.tag.left(5)).outcome, PairingAnswer::Outcome::unknown);
    EXPECT_FALSE(view.approvePairing(QUuid::createUuid()));
    // Each request that ends is said with why, while still listed.
    QList<QPair<QString, PairingRequestEnd>> ended;
    QObject::connect(&view, &AgentView::pairingRequestEnded, &view,
                     [&](const AgentView::PairingRequest& request, PairingRequestEnd why) {
                         EXPECT_TRUE(view.pairing().requests.contains(request));
                         ended.append({request.tag, why});
                     });
    const PairingAnswer approved = byTag(newer.tag.toUpper().remove(u'-'));
    EXPECT_EQ(approved.outcome, PairingAnswer::Outcome::done);
    EXPECT_EQ(approved.request, newer);
    ASSERT_TRUE(waitUntil([&] { return view.pairing().requests.size() == 1; }));
    EXPECT_TRUE(store->pairedDevices.contains(newer.deviceID));
    EXPECT_TRUE(view.denyPairing(older.id));
    ASSERT_TRUE(waitUntil([&] { return view.pairing().requests.isEmpty(); }));
    EXPECT_EQ(ended,
              (QList<QPair<QString, PairingRequestEnd>>{{newer.tag, PairingRequestEnd::approved},
                                                        {older.tag, PairingRequestEnd::denied}}));
    EXPECT_FALSE(store->pairedDevices.contains(older.deviceID));
    EXPECT_FALSE(view.denyPairing(older.id));

    pairing.clear();
    const QString before = view.pairing().code;
    view.revokeAllPairings();
    EXPECT_FALSE(pairing.isEmpty());
    EXPECT_NE(view.pairing().code, before);
    EXPECT_EQ(view.pairing().code, store->code());
    EXPECT_TRUE(view.pairing().pairedDevices.isEmpty());

    QSignalSpy settings(&view, &AgentView::settingsChanged);
    view.setCmuxPassword("s3cret");
    EXPECT_EQ(inside().cmuxSettings().socketPassword(), "s3cret");
    EXPECT_EQ(view.settings().cmuxPassword, "s3cret");
    EXPECT_FALSE(settings.isEmpty());

    // A refusal is read by the window once the try ends.
    ardenta->refused = "logind is not reachable (no bus)";
    settings.clear();
    view.setKeepAwake(true);
    ASSERT_TRUE(waitUntil([&] { return !settings.isEmpty(); }));
    EXPECT_EQ(view.settings().keepAwakeProblem, "logind is not reachable (no bus)");
    ardenta->refused.clear();
    view.setKeepAwake(false);
    ASSERT_TRUE(waitUntil([&] { return ardenta->enables.size() == 1 && ardenta->disables == 1; }));
    EXPECT_EQ(view.settings().keepAwakeProblem, "");
    EXPECT_EQ(ardenta->enables.first(),
              (RecordingArdentaController::Enable{ArdentaController::Mode::indefinite, std::nullopt,
                                                  false}));

    EXPECT_FALSE(quit);
    view.quit();
    EXPECT_TRUE(quit);
}

// Settings and installers tell every watcher: a view that came and went takes
// nobody's news with it.
TEST_F(CoreAgentViewTest, EveryWatcherOfTheSettingsHearsTheirChanges) {
    CoreAgentView staying(*core);
    QSignalSpy stayingSettings(&staying, &AgentView::settingsChanged);
    int passwordChanges = 0;
    QObject::connect(&inside().cmuxSettings(), &CmuxSettings::changed, [&] { ++passwordChanges; });
    {
        CoreAgentView leaving(*core);
        QSignalSpy leavingSettings(&leaving, &AgentView::settingsChanged);
        leaving.setCmuxPassword("first");
        EXPECT_FALSE(leavingSettings.isEmpty());
    }
    stayingSettings.clear();
    staying.setCmuxPassword("second");
    EXPECT_EQ(passwordChanges, 2);
    EXPECT_FALSE(stayingSettings.isEmpty());

    stayingSettings.clear();
    emit inside().installers().statusChanged();
    EXPECT_EQ(stayingSettings.size(), 1);
}

// What the switch shows is what the user asked for while the installers run,
// through every change meanwhile, and what the switch achieved once done.
TEST(CoreAgentViewSwitch, TerminalControlShowsTheRequestWhileItRuns) {
    ScopedHome home;
    ScriptedSources scripts;
    auto installers = std::make_shared<GatedInstallers>();
    auto core =
        startedCore(scripts, [&](AgentCore::Options& options) { options.installers = installers; });
    AgentCoreTestAccess inside(*core);
    ASSERT_TRUE(waitUntil([&] { return inside.localServer().isListening(); }));
    CoreAgentView view(*core);
    for (const bool wanted : {true, false}) {
        SCOPED_TRACE(wanted);
        QSignalSpy settings(&view, &AgentView::settingsChanged);
        view.setTerminalControl(wanted);
        EXPECT_FALSE(settings.isEmpty());
        EXPECT_EQ(view.terminalControlRequest(), wanted);
        EXPECT_EQ(view.settings().terminalControl, wanted);
        // A session coming meanwhile; the flag is still the old one.
        scripts.agents->answer.reports.append(agentReport(
            60 + int(wanted), QStringLiteral("agent:claudeCode:%1:/").arg(60 + int(wanted))));
        runTask(inside.sessionRegistry().refresh());
        EXPECT_NE(inside.terminalControlEnabled(), wanted);
        EXPECT_EQ(view.settings().terminalControl, wanted);
        installers->release();
        ASSERT_TRUE(waitUntil([&] { return inside.terminalControlEnabled() == wanted; }));
        ASSERT_TRUE(waitUntil([&] { return !view.terminalControlRequest().has_value(); }));
        EXPECT_EQ(view.settings().terminalControl, wanted);
    }
}

// Two quick switches end in the state of the second, with the real installers.
TEST(CoreAgentViewSwitch, QuickTerminalControlClicksEndInTheLastOne) {
    ScopedHome home;
    QFile zshrc(home.file(".zshrc"));
    ASSERT_TRUE(zshrc.open(QIODevice::WriteOnly));
    zshrc.close();
    AgentCore::Options options;
    options.localPort = 0;
    auto installers = std::make_shared<UserInstallers>();
    PtwInstaller::Options ptw;
    ptw.bundleLocations = {PTW_PATH};
    installers->setPtwOptions(ptw);
    options.installers = installers;
    AgentCore core(options);
    AgentCoreTestAccess inside(core);
    CoreAgentView view(core);
    ASSERT_TRUE(
        waitUntil([&] { return inside.localServer().isListening(); }, std::chrono::seconds(60)));
    // The core's own loops run detached too: wait for the two clicks' tasks.
    const int running = DetachedTasks::running();
    view.setTerminalControl(true);
    view.setTerminalControl(false);
    ASSERT_TRUE(
        waitUntil([&] { return DetachedTasks::running() == running; }, std::chrono::seconds(60)));
    EXPECT_FALSE(inside.terminalControlEnabled());
    EXPECT_FALSE(view.settings().terminalControl);
    EXPECT_EQ(inside.defaults().boolValue("vantle.terminalControlEnabled"), false);
    ASSERT_TRUE(zshrc.open(QIODevice::ReadOnly));
    EXPECT_FALSE(zshrc.readAll().contains(ShellIntegration::startMarker));
}
