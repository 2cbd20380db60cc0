#pragma once

#include "app/agent_view.h"

#include <QStringList>

namespace vantle::test {

// A view whose read model the test sets and whose commands it records. It
// answers as the real one does where a window's next redraw depends on it:
// an answered request leaves the list, a revoke makes a new code.
class FakeAgentView final : public AgentView {
public:
    FakeAgentView() {
        routesNow.running = true;
        routesNow.port = 7878;
        pairingNow.code = QStringLiteral("ABC234");
        pairingNow.codeFile = QStringLiteral("/home/u/.local/share/vantle/pairing.json");
        machineNow.name = QStringLiteral("build-box");
        machineNow.deviceID = QUuid::createUuid();
        machineNow.publicKey = QByteArray(32, '\x07');
        machineNow.version = QStringLiteral("1.2.3 (build 45)");
    }

    Routes routes() const override { return routesNow; }
    Pairing pairing() const override { return pairingNow; }
    Machine machine() const override { return machineNow; }
    Sessions sessions() const override { return sessionsNow; }
    Settings settings() const override { return settingsNow; }

    // Each changes one part of the model and says so, as the real view does.
    template <typename Change> void changeRoutes(Change change) {
        changePart(routesNow, change, &AgentView::routesChanged);
    }
    template <typename Change> void changePairing(Change change) {
        changePart(pairingNow, change, &AgentView::pairingChanged);
    }
    template <typename Change> void changeSessions(Change change) {
        changePart(sessionsNow, change, &AgentView::sessionsChanged);
    }
    template <typename Change> void changeSettings(Change change) {
        changePart(settingsNow, change, &AgentView::settingsChanged);
    }
    void setRequests(const QList<PairingRequest>& requests) {
        changePairing([&](Pairing& pairing) { pairing.requests = requests; });
    }
    // A session of claude in /work/projectN (N from 100), in `state`.
    void addSessions(const QList<SessionState>& states) {
        changeSessions([&](Sessions& sessions) {
            for (const SessionState state : states) {
                const qsizetype n = 100 + sessions.rows.size();
                sessions.rows.append({QUuid::createUuid(), QStringLiteral("claude"),
                                      QStringLiteral("claude %1").arg(n),
                                      QStringLiteral("/work/project%1").arg(n),
                                      QStringLiteral("claudeCode"), state, stateName(state)});
            }
        });
    }
    void setSessionState(qsizetype index, SessionState state) {
        changeSessions([&](Sessions& sessions) {
            sessions.rows[index].state = state;
            sessions.rows[index].stateName = stateName(state);
        });
    }
    static QString stateName(SessionState state) {
        static const char* const names[] = {"running", "thinking", "editing", "waitingForInput",
                                            "idle",    "exited",   "paused",  "failed"};
        return QString::fromLatin1(names[int(state)]);
    }

    // Recorded as asked (by id or by tag), answered as the core answers.
    PairingAnswer answerPairing(const PairingRequestChoice& choice,
                                PairingVerdict verdict) override {
        const bool approve = verdict == PairingVerdict::approve;
        if (choice.by == PairingRequestChoice::By::tag)
            (approve ? approvedTags : deniedTags).append(choice.tag);
        QList<PendingPairing> pending;
        for (const PairingRequest& request : pairingNow.requests)
            pending.append({request.id, {}, {}, request.name, {}, request.tag, {}});
        const PairingAnswer answer = choosePendingPairing(pending, choice);
        if (choice.by == PairingRequestChoice::By::id)
            (approve ? approved : denied).append(choice.id);
        if (answer.request)
            endRequest(answer.request->id,
                       approve ? PairingRequestEnd::approved : PairingRequestEnd::denied);
        return answer;
    }
    // Ends a waiting request as the core does: why first, then the list.
    void endRequest(const QUuid& id, PairingRequestEnd why) {
        for (const PairingRequest& request : pairingNow.requests)
            if (request.id == id)
                emit pairingRequestEnded(request, why);
        changePairing([&](Pairing& pairing) {
            pairing.requests.removeIf([&](const PairingRequest& r) { return r.id == id; });
        });
    }
    void revokeAllPairings() override {
        ++revokes;
        changePairing([](Pairing& pairing) {
            pairing.pairedDevices.clear();
            pairing.pairedNames.clear();
            pairing.code = QStringLiteral("NEW234");
        });
    }
    // The flag is left as it is: the test says what the switch achieved.
    void setTerminalControl(bool enabled) override { terminalControlAsked.append(enabled); }
    // The flag is left as it is; with a refusal set, the view says it as the core does.
    void setKeepAwake(bool enabled) override {
        keepAwake.append(enabled);
        if (enabled && !keepAwakeRefusal.isEmpty())
            changeSettings(
                [&](Settings& settings) { settings.keepAwakeProblem = keepAwakeRefusal; });
    }
    void setCmuxPassword(const QString& password) override {
        passwordWrites.append(password);
        changeSettings([&](Settings& settings) { settings.cmuxPassword = password; });
    }
    void quit() override { ++quits; }

    Routes routesNow;
    Pairing pairingNow;
    Machine machineNow;
    Sessions sessionsNow;
    Settings settingsNow;

    QList<QUuid> approved;
    QList<QUuid> denied;
    QStringList approvedTags;
    QStringList deniedTags;
    int revokes = 0;
    QList<bool> terminalControlAsked;
    QList<bool> keepAwake;
    QString keepAwakeRefusal;
    QStringList passwordWrites;
    int quits = 0;

private:
    template <typename Part, typename Change>
    void changePart(Part& part, Change change, void (AgentView::*changed)()) {
        change(part);
        emit(this->*changed)();
    }
};

} // namespace vantle::test
