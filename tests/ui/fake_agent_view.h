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

    bool approvePairing(const QUuid& request) override {
        approved.append(request);
        return answer(request);
    }
    bool denyPairing(const QUuid& request) override {
        denied.append(request);
        return answer(request);
    }
    bool approvePairingByTag(const QString& tag) override {
        approvedTags.append(tag);
        return answerTag(tag);
    }
    bool denyPairingByTag(const QString& tag) override {
        deniedTags.append(tag);
        return answerTag(tag);
    }
    void revokeAllPairings() override {
        ++revokes;
        changePairing([](Pairing& pairing) {
            pairing.pairedDevices.clear();
            pairing.code = QStringLiteral("NEW234");
        });
    }
    // The flag is left as it is: the test says what the switch achieved.
    void setTerminalControl(bool enabled) override { terminalControlAsked.append(enabled); }
    void setKeepAwake(bool enabled) override { keepAwake.append(enabled); }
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
    QStringList passwordWrites;
    int quits = 0;

private:
    template <typename Part, typename Change>
    void changePart(Part& part, Change change, void (AgentView::*changed)()) {
        change(part);
        emit(this->*changed)();
    }
    bool answer(const QUuid& request) {
        for (qsizetype i = 0; i < pairingNow.requests.size(); ++i)
            if (pairingNow.requests[i].id == request) {
                changePairing([i](Pairing& pairing) { pairing.requests.removeAt(i); });
                return true;
            }
        return false;
    }
    bool answerTag(const QString& tag) {
        qsizetype found = -1;
        for (qsizetype i = 0; i < pairingNow.requests.size(); ++i)
            if (pairingNow.requests[i].tag.compare(tag, Qt::CaseInsensitive) == 0) {
                if (found >= 0)
                    return false;
                found = i;
            }
        return found >= 0 && answer(pairingNow.requests[found].id);
    }
};

} // namespace vantle::test
