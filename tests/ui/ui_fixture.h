#pragma once

#include "app/agent_core.h"
#include "app/agent_core_test_access.h"
#include "platform/clock.h"
#include "platform/secret_store.h"
#include "services/terminal_control_installers.h"
#include "ui/agent_controls.h"

#include "support/coro_test.h"
#include "support/scripted_sources.h"
#include "support/temp_home.h"

#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

namespace vantle::test {

// Controls that record what the views asked for.
class RecordingControls final : public AgentControls {
public:
    void enableTerminalControl() override { ++enables; }
    void disableTerminalControl() override { ++disables; }
    void setKeepAwake(bool enabled) override { keepAwake.append(enabled); }
    std::optional<bool> terminalControlRequest() const override { return requested; }
    QString pairingCode() const override { return code; }
    QSet<QUuid> pairedDevices() const override { return paired; }
    void revokeAllPairings() override {
        ++revokes;
        paired.clear();
        code = QStringLiteral("NEW234");
        emit pairingChanged();
    }
    QString installProblems() const override { return problems; }
    QString cmuxSocketPassword() const override { return password; }
    void setCmuxSocketPassword(const QString& value) override {
        password = value;
        passwordWrites.append(value);
        emit cmuxSocketPasswordChanged();
    }

    int enables = 0;
    int disables = 0;
    int revokes = 0;
    QList<bool> keepAwake;
    std::optional<bool> requested;
    QString code = QStringLiteral("ABC234");
    QSet<QUuid> paired;
    QString password;
    QStringList passwordWrites;
    QString problems;
};

// A core with scripted discovery sources in a temporary home.
class UiTest : public TempHomeTest {
protected:
    void makeCore(bool cmuxDenied = false,
                  std::shared_ptr<TerminalControlInstallers> installers = nullptr,
                  std::function<void(AgentCore::Options&)> adjust = nullptr) {
        DiscoverySources sources = scripts.sources();
        static_cast<ScriptedCmuxSource&>(*sources.cmux).denied = cmuxDenied;
        AgentCore::Options options;
        options.discoverySources = sources;
        options.localPort = 0;
        // Whether this machine runs avahi-daemon is no matter to the views' tests.
        options.advertiser = [] { return std::make_unique<SilentServiceAdvertiser>(); };
        options.secrets = std::make_shared<FileSecretStore>();
        // The views never need ptw or hooks installed.
        options.installers =
            installers ? installers : std::make_shared<NullTerminalControlInstallers>();
        if (adjust)
            adjust(options);
        core = std::make_unique<AgentCore>(options);
        // Started as far as the listener, so the views see a running core.
        ASSERT_TRUE(waitUntil([this] {
            return inside().isRunning() &&
                   (inside().localServer().isListening() || core->listenFailure());
        }));
    }
    void addSessions(const QList<SessionState>& states) {
        for (const SessionState state : states) {
            const qint32 pid = 100 + qint32(scripts.agents->answer.reports.size());
            scripts.agents->answer.reports.append(
                agentReport(pid, QStringLiteral("agent:claudeCode:%1:/").arg(pid),
                            QStringLiteral("/work/project%1").arg(pid)));
            runTask(inside().sessionRegistry().refresh());
            inside().sessionRegistry().sessions().back()->setState(state);
        }
    }

    template <typename W = QWidget> static W* child(const QWidget& parent, const QString& name) {
        W* found = parent.findChild<W*>(name);
        EXPECT_NE(found, nullptr) << qPrintable(name);
        return found;
    }
    static QString text(const QWidget& parent, const QString& name) {
        const QLabel* label = child<QLabel>(parent, name);
        return label ? label->text() : QString();
    }
    // The core's parts and observed state.
    AgentCoreTestAccess inside() const { return AgentCoreTestAccess(*core); }
    // Visible with its ancestors up to `root` (the root need not be shown).
    static bool shown(const QWidget& root, const QString& name) {
        const QWidget* widget = root.findChild<QWidget*>(name);
        return widget && widget->isVisibleTo(&root);
    }

    ScriptedSources scripts;
    // Outlives the core: loops that slept on it while installed cancel their sleep there.
    ManualClock manualClock;
    std::unique_ptr<AgentCore> core;
    RecordingControls controls;
};

} // namespace vantle::test
