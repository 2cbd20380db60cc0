#pragma once

// Doubles of the core's parts that record what the core asks of them.

#include "services/cloud_device_registry.h"
#include "services/pairing_notifier.h"
#include "runtime/wait_list.h"
#include "services/ardenta_controller.h"
#include "services/file_system_watcher.h"
#include "services/system_monitor.h"
#include "state/state_engine.h"
#include "transcripts/chat_tailers.h"
#include "transcripts/transcript_readers.h"

#include <QList>
#include <QStringList>
#include <QUuid>

namespace vantle::test {

// Holds the parts' answers while closed: a slow reply, as a test wants it.
struct Gate {
    bool closed = false;
    WaitList opened;
    QCoro::Task<void> pass() {
        while (closed)
            co_await opened;
    }
    bool holding() const { return !opened.empty(); }
    void open() {
        closed = false;
        opened.wakeAll();
    }
};

class RecordingFileSystemWatcher final : public FileSystemWatcher {
public:
    void watch(const QString& path) override {
        if (!watchedPaths.contains(path))
            watchedPaths.append(path);
    }
    void unwatch(const QString& path) override { watchedPaths.removeAll(path); }
    void approve(const QUuid& id) override { approved.append(id); }
    void reject(const QUuid& id) override { rejected.append(id); }

    QStringList watchedPaths;
    QList<QUuid> approved;
    QList<QUuid> rejected;
};

class RecordingSystemMonitor final : public SystemMonitor {
public:
    QCoro::Task<AgentSystemMetrics> sampleNow() override {
        auto passing = gate.pass();
        co_await passing;
        co_return AgentSystemMetrics{};
    }
    void startSampling() override { sampling = true; }
    QCoro::Task<void> stop() override {
        sampling = false;
        co_return;
    }

    bool sampling = false;
    Gate gate;
};

class RecordingChatTailers final : public ChatTailers {
public:
    // With `answer`, the chat is sent back once the gate lets it.
    QCoro::Task<void> chatRequest(WireChatRequest request, QUuid clientID) override {
        requests.append(request);
        if (!answer)
            co_return;
        auto passing = gate.pass();
        co_await passing;
        WireChatSync sync;
        sync.sessionID = request.sessionID;
        sendChat(sync, clientID);
    }
    void stop(const QUuid& sessionID) override { stopped.append(sessionID); }

    QList<WireChatRequest> requests;
    QList<QUuid> stopped;
    bool answer = false;
    Gate gate;
};

// Search and slash commands answered with empty lists once the gate lets them.
class GatedTranscriptReaders final : public TranscriptReaders {
public:
    QCoro::Task<std::optional<WireSearchResults>> search(WireSearchRequest) override {
        auto passing = gate.pass();
        co_await passing;
        co_return WireSearchResults{};
    }
    QCoro::Task<std::optional<WireSlashCommandsList>>
    slashCommands(WireSlashCommandsRequest) override {
        auto passing = gate.pass();
        co_await passing;
        co_return WireSlashCommandsList{};
    }
    Gate gate;
};

// Records the pairing requests the desktop would announce.
class RecordingNotifier final : public PairingNotifier {
public:
    void setUp(Agent agent) override { this->agent = std::move(agent); }
    void announcePairingRequest(const PendingPairing& request) override {
        announced.append(request);
    }
    Agent agent;
    QList<PendingPairing> announced;
};

class RecordingArdentaController final : public ArdentaController {
public:
    struct Enable {
        Mode mode;
        std::optional<double> durationSeconds;
        bool keepDisplayAwake;
        bool operator==(const Enable&) const = default;
    };

    QCoro::Task<WireArdentaState> snapshot() override {
        WireArdentaState state;
        state.mode = QStringLiteral("off");
        co_return state;
    }
    QCoro::Task<void> restoreFromDefaults() override { co_return; }
    QCoro::Task<void> enable(Mode mode, std::optional<double> duration, bool display) override {
        enables.append({mode, duration, display});
        co_return;
    }
    QCoro::Task<void> disable() override {
        ++disables;
        co_return;
    }
    QCoro::Task<void> releaseAssertions() override { co_return; }
    QString refusal() const override { return refused; }

    QList<Enable> enables;
    QString refused;
    int disables = 0;
};

// Counts the passes the core's loops run.
class CountingStateEngine final : public StateEngine {
public:
    QCoro::Task<void> processHookEvents() override {
        ++hookPasses;
        co_return;
    }
    QCoro::Task<void> screenPass() override {
        ++screenPasses;
        co_return;
    }

    int hookPasses = 0;
    int screenPasses = 0;
};

class CountingDeviceRegistry final : public CloudDeviceRegistry {
public:
    bool canPublish() const override { return publishable; }
    QCoro::Task<void> publish(QString) override {
        ++publishes;
        co_return;
    }

    bool publishable = true;
    int publishes = 0;
};

} // namespace vantle::test
