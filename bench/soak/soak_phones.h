#pragma once

// The soak's phones: each connects, pairs, asks for history, a chat and a
// search, stays a while and disconnects, over and over. A local phone checks
// on leaving that it received everything the agents did while it was there;
// a phone behind the relay checks that its requests were answered.

#include "soak_frames.h"
#include "soak_ledger.h"
#include "soak_sessions.h"
#include "soak_stream.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace vantle::test {
class TestPhone;
struct PhoneMessage;
} // namespace vantle::test

namespace vantle::soak {

// A state change that reaches a local phone later than this is late.
inline constexpr double kStateLimitSeconds = 5;
// An entry whose agent ended this long ago has had its scan and its list.
inline constexpr double kListedAfterEndSeconds = 15;

// One check's figures: how much it looked at and how much was missing.
struct Check {
    qint64 checked = 0;
    qint64 lost = 0;
};

struct Latency {
    int count = 0;
    double total = 0;
    double max = 0;
    std::vector<double> all; // every one, for the percentiles
    // The time below which `fraction` of them lie; 0 with none.
    double percentile(double fraction) const;
};

struct Tally {
    int connections = 0;
    int pairings = 0;
    int relayPairings = 0; // of these, through the relay (approved at the console)
    int pairingFailures = 0;
    int unreadable = 0;
    int unreadableForGone = 0; // of these, sealed for a relay phone that had left
    // Of those, the ones the agent sent before it read that the phone had
    // left: the relay room hands them to whoever is in it, out of its reach.
    int unreadableForGoneInFlight = 0;
    int limitedRequests = 0;   // relay pairings refused by the request limit, asked again later
    QMap<QString, int> unreadableWhy; // frames a phone could not open, by what they were
    QStringList unreadableFirst;      // the first few, in detail
    int historyRequests = 0;
    int lastListed = 0;  // entries in the latest list a phone received
    int lastForeign = 0; // of these, entries of no session of the soak
    // Entries still listed a while after their agent ended: "<name> <kind> <state>".
    QSet<QString> listedAfterEnd;
    OutputFigures output; // numbered lines at local phones
    Check histories;     // history requests that got output
    Check chat;          // chat messages at local phones
    StateFigures states;  // every change of state at local phones
    Check searches;      // search requests answered
    Check relayRounds;   // rounds behind the relay that got every answer
    int relayInterrupted = 0; // rounds cut short by a relay drop
    int relayHistoryAskedAgain = 0;
    Latency stateLatency; // from an agent's state change to a local phone
    // Sessions any phone was told ended mid-run ("ended"), by soak session
    // name, through any of their entries.
    QSet<QString> endedMidRun;
    int graces = 0;        // phone visits kept open a while after a check missed something
    int caughtInGrace = 0; // of these, the ones whose misses all came within the grace
    QStringList problems;  // the first few, in words
    void problem(const QString& text);
};

struct SoakContext {
    quint16 port = 0;
    QUrl relayURL;
    SessionPool* sessions = nullptr;
    Tally* tally = nullptr;
    std::mt19937 random{7};
    std::function<std::optional<QString>()> pairingCode;
    // Phones behind the relay share the agent's one relay client: one at a time.
    int relayHolder = -1;
    double lastRelayDropAt = -1;
    std::function<bool()> relayHasMac;
    // Whether the relay forwarded this frame before the agent answered the
    // ping behind a "left" notice.
    std::function<bool(const QByteArray&)> relaySentBeforeLeftWasRead;
    // Every session key a phone of the soak was given, in order.
    std::vector<GivenKey> keys;
    // The agent's session ids of the soak's sessions, as the phones learnt them.
    QHash<QString, const SoakSession*> sessionsByID;
};

class PhoneLoop {
public:
    PhoneLoop(int index, bool viaRelay, SoakContext& context);
    ~PhoneLoop();

    void step(double now);
    // Leaves (with the checks) if connected. A phone whose checks miss
    // something listens on for a grace first: call again once it is over.
    void finish(double now);
    bool inGrace() const { return phase_ == Phase::grace; }
    // The tag this phone shows while it waits for its owner's approval at the
    // agent (a pairing through the relay); nothing otherwise.
    std::optional<QString> tagAwaitingApproval() const;

private:
    enum class Phase { resting, pairing, working, grace };

    // What a local phone's checks found, before it goes into the tally.
    struct LocalVerdict {
        OutputFigures output;
        Check histories, chat, searches;
        StateFigures states;
        std::vector<double> latencies;
        QStringList problems;
        bool missed() const {
            return output.failed() || histories.lost || chat.lost || states.failures() ||
                   searches.lost;
        }
    };

    void connect(double now);
    // Leaves with the checks; a phone that misses something first
    // listens on for a grace, still judged as of `now`, so that what was only
    // late is not counted lost.
    void leave(double now);
    void handle(const test::PhoneMessage& message, double now);
    // Counts a frame the phone could not open, with what it was.
    void noteUnreadable(const QByteArray& frame, double now);
    void paired(double now);
    void askForWork(double now);
    void askHistory(const QString& sessionID, double now);
    void search(double now);
    // What the phone should have by `at` (states: by `statesAt`) against what
    // it received until now.
    LocalVerdict judgeLocal(double at, double statesAt) const;
    void tallyLocal(const LocalVerdict& verdict);
    // Closes the connection and rests.
    void depart(double now);
    void checkRelay(double now);
    bool cutShortByRelay() const;
    // The phone now shows `state` for the session, which the agent sent at
    // `sentAt` (when known); notes since when.
    void show(const QString& sessionID, const QString& state, double now,
              std::optional<double> sentAt);
    // Listed sessions of this soak still running for at least `seconds`.
    std::vector<std::pair<QString, const SoakSession*>> listedRunning(double now,
                                                                      double seconds) const;

    int index_;
    bool viaRelay_;
    SoakContext& context_;
    QUuid deviceID_;
    std::unique_ptr<test::TestPhone> phone_;
    Phase phase_ = Phase::resting;
    double phaseEnds_ = 0;
    double judgedAt_ = 0; // the time a phone in its grace is judged as of
    double connectedAt_ = 0;
    double pairedAt_ = 0;
    bool macAwayAtConnect_ = false;
    double nextHeartbeat_ = 0;
    double nextRequest_ = 0;
    QString code_;
    bool askedForWork_ = false;
    int keyIndex_ = -1; // this connection's key in the context's list

    QHash<QString, const SoakSession*> listed_; // agent entry id -> its soak session
    // Every entry of a soak session (the agent's own and its pane's): the
    // states this phone was sent, each change once, in order.
    QHash<QString, std::vector<ShownState>> shown_;
    QHash<QString, double> firstListedAt_;
    QHash<QString, std::vector<ChunkArrival>> chunks_;
    QHash<QString, double> historyAskedAt_;
    QString chatSession_;
    double chatAskedAt_ = 0;
    QSet<QString> chatTexts_;
    QHash<QString, double> searches_; // query -> asked at
    bool gotOutput_ = false;
    bool gotChat_ = false;
    bool gotSearch_ = false;
    QStringList received_; // the types of message received, in order of first arrival
};

} // namespace vantle::soak
