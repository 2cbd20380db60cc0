#include "soak_phones.h"

#include "soak_ledger.h"

#include "link/relay_room.h"
#include "support/test_phone.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>

namespace vantle::soak {

using test::PhoneMessage;
using test::TestPhone;

namespace {

// What reaches a phone may lag what an agent did by the agent's passes and
// the phone's link; a change younger than this may still be on its way.
constexpr double kSettle = 5;
constexpr double kPairingLimit = 15;
constexpr double kHeartbeat = 5;
constexpr double kAskAgain = 2;
// How long a phone that missed something listens on before it is judged lost.
constexpr double kGrace = 15;
// The replay must reach back at least this many lines before the ask: it
// holds the last 200 chunks, and each chunk holds a line or more.
constexpr qint64 kHistoryReach = 100;

double uniform(std::mt19937& random, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
}

template <typename T> const T& pick(const std::vector<T>& from, std::mt19937& random) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
}

// When the agent sent the message, on the clock of the agents' notes: its
// envelope's stamp is wall-clock time.
std::optional<double> agentSentAt(const PhoneMessage& message) {
    static const double wallAhead =
        double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - monotonicNow();
    const QJsonValue stamp = message.envelope.value("ts");
    if (!stamp.isDouble())
        return std::nullopt;
    return stamp.toDouble() - wallAhead;
}

} // namespace

void Tally::problem(const QString& text) {
    if (problems.size() < 40)
        problems.append(text);
}

double Latency::percentile(double fraction) const {
    if (all.empty())
        return 0;
    std::vector<double> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    return sorted[size_t(fraction * double(sorted.size() - 1) + 0.5)];
}

PhoneLoop::PhoneLoop(int index, bool viaRelay, SoakContext& context)
    : index_(index), viaRelay_(viaRelay), context_(context), deviceID_(QUuid::createUuid()) {
    phaseEnds_ = monotonicNow() + uniform(context_.random, 0, 3);
}

PhoneLoop::~PhoneLoop() = default;

void PhoneLoop::step(double now) {
    if (phase_ == Phase::resting) {
        if (now < phaseEnds_)
            return;
        if (viaRelay_) {
            if (context_.relayHolder != -1 && context_.relayHolder != index_)
                return;
            context_.relayHolder = index_;
        }
        connect(now);
        return;
    }
    while (phone_) {
        auto message = phone_->next(std::chrono::milliseconds(0));
        if (!message)
            break;
        handle(*message, now);
    }
    if (!phone_)
        return;
    if (phase_ == Phase::grace) {
        if (now >= nextHeartbeat_) {
            phone_->send("heartbeat", {});
            nextHeartbeat_ = now + kHeartbeat;
        }
        if (viaRelay_) {
            const bool complete = gotOutput_ && gotChat_ && gotSearch_;
            if (!gotOutput_ && !historyAskedAt_.isEmpty() &&
                now - historyAskedAt_.cbegin().value() >= kAskAgain) {
                ++context_.tally->relayHistoryAskedAgain;
                askHistory(historyAskedAt_.cbegin().key(), now);
            }
            if (complete || now >= phaseEnds_ || cutShortByRelay()) {
                context_.tally->caughtInGrace += complete ? 1 : 0;
                checkRelay(now);
                depart(now);
            }
            return;
        }
        if (now < nextRequest_ && now < phaseEnds_)
            return;
        nextRequest_ = now + 0.5; // the agents' notes are read again at most this often
        const LocalVerdict verdict = judgeLocal(judgedAt_, now);
        if (!verdict.missed() || now >= phaseEnds_) {
            context_.tally->caughtInGrace += verdict.missed() ? 0 : 1;
            tallyLocal(verdict);
            depart(now);
        }
        return;
    }
    if (phase_ == Phase::pairing && now >= phaseEnds_) {
        if (viaRelay_ && cutShortByRelay()) {
            ++context_.tally->relayInterrupted;
        } else {
            ++context_.tally->pairingFailures;
            context_.tally->problem(QStringLiteral("phone %1 could not pair").arg(index_));
        }
        leave(now);
        return;
    }
    if (phase_ != Phase::working)
        return;
    if (now >= nextHeartbeat_) {
        // As a real phone does, or the agent drops the connection as silent.
        phone_->send("heartbeat", {});
        nextHeartbeat_ = now + kHeartbeat;
    }
    if (viaRelay_ && !gotOutput_ && !historyAskedAt_.isEmpty() &&
        now - historyAskedAt_.cbegin().value() >= kAskAgain) {
        // A session no phone watched yet has no output stored when it is first
        // asked for, and live output never goes through the relay: ask again,
        // until some came. Under load the agent starts reading the session's
        // output later, and one more ask may still find none.
        ++context_.tally->relayHistoryAskedAgain;
        askHistory(historyAskedAt_.cbegin().key(), now);
    }
    if (!viaRelay_ && now >= nextRequest_) {
        // A second look in the middle of the visit.
        const auto running = listedRunning(now, phaseEnds_ - now + 2);
        if (!running.empty())
            askHistory(pick(running, context_.random).first, now);
        search(now);
        nextRequest_ = phaseEnds_ + 1;
    }
    if (now >= phaseEnds_)
        leave(now);
}

void PhoneLoop::finish(double now) {
    // A round behind the relay that the end of the run cuts short is not judged.
    if (viaRelay_ && phone_ && !(gotOutput_ && gotChat_ && gotSearch_))
        phase_ = Phase::resting;
    if (phone_ && phase_ == Phase::grace) {
        while (auto message = phone_->next(std::chrono::milliseconds(0)))
            handle(*message, now);
        if (viaRelay_)
            checkRelay(now);
        else
            tallyLocal(judgeLocal(judgedAt_, now));
        depart(now);
    } else if (phone_) {
        leave(now);
    }
}

std::optional<QString> PhoneLoop::tagAwaitingApproval() const {
    if (phase_ != Phase::pairing || !viaRelay_ || !phone_)
        return std::nullopt;
    return phone_->tag();
}

void PhoneLoop::connect(double now) {
    const auto code = context_.pairingCode();
    if (!code) {
        phaseEnds_ = now + 1;
        return;
    }
    code_ = *code;
    phone_ = std::make_unique<TestPhone>(deviceID_);
    const QUrl url = viaRelay_ ? context_.relayURL
                               : QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(context_.port));
    connectedAt_ = now;
    macAwayAtConnect_ = viaRelay_ && !context_.relayHasMac();
    if (!phone_->connectTo(url, std::chrono::seconds(5))) {
        context_.tally->problem(QStringLiteral("phone %1 could not connect").arg(index_));
        ++context_.tally->pairingFailures;
        leave(now);
        return;
    }
    ++context_.tally->connections;
    if (viaRelay_)
        phone_->sendRaw(QStringLiteral(R"({"type":"hello","role":"phone","room":"%1","v":1})")
                            .arg(relayRoomForPairingCode(code_))
                            .toUtf8());
    phone_->sendHandshake(code_);
    phase_ = Phase::pairing;
    phaseEnds_ = now + kPairingLimit;
}

void PhoneLoop::paired(double now) {
    ++context_.tally->pairings;
    context_.tally->relayPairings += viaRelay_ ? 1 : 0;
    phase_ = Phase::working;
    pairedAt_ = now;
    phaseEnds_ =
        now + (viaRelay_ ? uniform(context_.random, 6, 10) : uniform(context_.random, 15, 30));
    nextHeartbeat_ = now + kHeartbeat;
    nextRequest_ = now + (phaseEnds_ - now) / 2;
}

void PhoneLoop::handle(const PhoneMessage& message, double now) {
    const QString& type = message.type;
    const QJsonObject& payload = message.payload;
    if (!received_.contains(type))
        received_.append(type);
    if (type == QLatin1String("<unreadable>")) {
        noteUnreadable(message.raw, now);
        return;
    }
    if (phase_ == Phase::pairing) {
        if (type == QLatin1String("key_exchange")) {
            if (phone_->acceptKeyExchange(message, code_)) {
                keyIndex_ = int(context_.keys.size());
                context_.keys.push_back({phone_->sessionKey(),
                                         QStringLiteral("phone %1 (%2) connected at %3")
                                             .arg(index_)
                                             .arg(viaRelay_ ? "relay" : "local")
                                             .arg(connectedAt_, 0, 'f', 3),
                                         viaRelay_});
            } else {
                context_.tally->problem(
                    QStringLiteral("phone %1: the key exchange did not verify").arg(index_));
            }
        } else if (type == QLatin1String("pairing_offer") && message.sealed) {
            paired(now);
        } else if (type == QLatin1String("pairing_rejected")) {
            const QString reason = payload.value("reason").toString();
            // As its user would: told to wait, it asks again later.
            if (viaRelay_ && reason.startsWith(QLatin1String("Too many pairing requests"))) {
                ++context_.tally->limitedRequests;
                depart(now);
                return;
            }
            context_.tally->problem(
                QStringLiteral("phone %1 was rejected: %2").arg(index_).arg(reason));
        }
        return;
    }
    if (type == QLatin1String("session_list")) {
        const QJsonArray sessions = payload.value("sessions").toArray();
        context_.tally->lastListed = int(sessions.size());
        context_.tally->lastForeign = 0;
        for (const auto& entry : sessions) {
            const QJsonObject session = entry.toObject();
            const SoakSession* ours =
                context_.sessions->byFolder(session.value("workingDirectory").toString());
            context_.tally->lastForeign +=
                context_.sessions->owns(session.value("workingDirectory").toString()) ? 0 : 1;
            // Every entry of an agent that is gone leaves within its scan.
            if (ours && ours->ended && now - ours->endedAt > kListedAfterEndSeconds)
                context_.tally->listedAfterEnd.insert(
                    QStringLiteral("%1 %2 %3")
                        .arg(ours->name, session.value("kind").toString(),
                             session.value("state").toString()));
        }
    }
    if (type == QLatin1String("session_list") || type == QLatin1String("session_update")) {
        for (const auto& entry : payload.value("sessions").toArray()) {
            const QJsonObject session = entry.toObject();
            const QString id = session.value("id").toString();
            // A pane listed in the pass before its agent was found is in the
            // same folder: the agent's own entry is the one its hooks and
            // output belong to.
            const SoakSession* ours =
                context_.sessions->byFolder(session.value("workingDirectory").toString());
            if (!ours)
                continue;
            context_.sessionsByID.insert(id.toUpper(), ours);
            const QString state = session.value("state").toString();
            if (state == QLatin1String("ended") && exitedAt(readNotes(ours->log)))
                context_.tally->endedMidRun.insert(ours->name);
            if (session.value("kind").toString() == QLatin1String("claudeCode")) {
                listed_.insert(id, ours);
                if (!firstListedAt_.contains(id))
                    firstListedAt_.insert(id, now);
            }
            show(id, state, now, agentSentAt(message));
        }
        if (!askedForWork_)
            askForWork(now);
    } else if (type == QLatin1String("agent_state")) {
        const QString id = payload.value("sessionID").toString();
        const QString state = payload.value("state").toString();
        if (const SoakSession* ours = context_.sessionsByID.value(id.toUpper())) {
            if (state == QLatin1String("ended") && exitedAt(readNotes(ours->log)))
                context_.tally->endedMidRun.insert(ours->name);
            show(id, state, monotonicNow(), agentSentAt(message));
        }
    } else if (type == QLatin1String("output_chunk")) {
        const QString id = payload.value("sessionID").toString();
        gotOutput_ = gotOutput_ || historyAskedAt_.contains(id);
        // A local phone gets a session live once any phone asked for it, so
        // what came before its own ask is part of what it has.
        if (!viaRelay_)
            chunks_[id].push_back(
                {quint64(payload.value("sequence").toInteger()),
                 QByteArray::fromBase64(payload.value("data").toString().toLatin1())});
    } else if (type == QLatin1String("chat_sync")) {
        if (payload.value("sessionID").toString() == chatSession_) {
            gotChat_ = true;
            for (const QString& text : test::chatBlockTexts(message))
                chatTexts_.insert(text);
        }
    } else if (type == QLatin1String("search_results")) {
        if (searches_.remove(payload.value("query").toString()) > 0) {
            gotSearch_ = true;
            if (!viaRelay_)
                ++context_.tally->searches.checked;
        }
    }
}

void PhoneLoop::noteUnreadable(const QByteArray& frame, double now) {
    Tally& tally = *context_.tally;
    ++tally.unreadable;
    const QString where =
        QStringLiteral("%1 phone %2")
            .arg(viaRelay_ ? "relay" : "local", phase_ == Phase::pairing ? "pairing" : "paired");
    const UnreadableFrame why = explainUnreadable(frame, context_.keys, keyIndex_, now);
    const bool forGone = why.forGoneRelayPhone && viaRelay_;
    tally.unreadableForGone += forGone ? 1 : 0;
    tally.unreadableForGoneInFlight +=
        forGone && context_.relaySentBeforeLeftWasRead && context_.relaySentBeforeLeftWasRead(frame)
            ? 1
            : 0;
    ++tally.unreadableWhy[where + ": " + why.what];
    if (tally.unreadableFirst.size() < 10)
        tally.unreadableFirst.append(
            QStringLiteral("phone %1 (%2) %3 s after connecting, %4 bytes: %5%6")
                .arg(index_)
                .arg(where)
                .arg(now - connectedAt_, 0, 'f', 2)
                .arg(frame.size())
                .arg(why.what, why.detail.isEmpty() ? QString() : "; " + why.detail));
}

void PhoneLoop::show(const QString& sessionID, const QString& state, double now,
                     std::optional<double> sentAt) {
    std::vector<ShownState>& shown = shown_[sessionID];
    if (shown.empty() || shown.back().state != state)
        shown.push_back({now, state, sentAt});
}

std::vector<std::pair<QString, const SoakSession*>> PhoneLoop::listedRunning(double now,
                                                                             double seconds) const {
    std::vector<std::pair<QString, const SoakSession*>> running;
    for (auto it = listed_.cbegin(); it != listed_.cend(); ++it) {
        const SoakSession* session = it.value();
        if (!session->ended && session->startedAt + session->lifetime - now >= seconds &&
            !historyAskedAt_.contains(it.key()))
            running.emplace_back(it.key(), session);
    }
    return running;
}

void PhoneLoop::askHistory(const QString& sessionID, double now) {
    historyAskedAt_.insert(sessionID, now);
    ++context_.tally->historyRequests;
    phone_->send("history_request", {{"sessionID", sessionID}, {"maxLines", 200}});
}

void PhoneLoop::search(double now) {
    const auto running = listedRunning(now, 0);
    if (running.empty())
        return;
    const SoakSession* session = pick(running, context_.random).second;
    const QString query = QStringLiteral("chat %1 1").arg(session->name);
    searches_.insert(query, now);
    phone_->send("search_request", {{"query", query}});
}

void PhoneLoop::askForWork(double now) {
    askedForWork_ = true;
    // Sessions that outlive the visit, so that their end does not cut the checks short.
    auto running = listedRunning(now, phaseEnds_ - now + 2);
    std::shuffle(running.begin(), running.end(), context_.random);
    if (running.empty())
        running = listedRunning(now, 0);
    const size_t histories = viaRelay_ ? 1 : 2;
    for (size_t i = 0; i < running.size() && i < histories; ++i)
        askHistory(running[i].first, now);
    if (!running.empty()) {
        chatSession_ = running.front().first;
        chatAskedAt_ = now;
        phone_->send("chat_request", {{"sessionID", chatSession_}});
    }
    search(now);
}

void PhoneLoop::leave(double now) {
    if (phone_ && phase_ == Phase::working) {
        // What already came in counts.
        while (auto message = phone_->next(std::chrono::milliseconds(0)))
            handle(*message, now);
        if (viaRelay_) {
            if (!(gotOutput_ && gotChat_ && gotSearch_) && !cutShortByRelay()) {
                ++context_.tally->graces;
                phase_ = Phase::grace;
                phaseEnds_ = now + kGrace;
                return;
            }
            checkRelay(now);
        } else {
            const LocalVerdict verdict = judgeLocal(now, now);
            if (verdict.missed()) {
                ++context_.tally->graces;
                phase_ = Phase::grace;
                judgedAt_ = now;
                phaseEnds_ = now + kGrace;
                nextRequest_ = now;
                return;
            }
            tallyLocal(verdict);
        }
    }
    depart(now);
}

void PhoneLoop::depart(double now) {
    if (keyIndex_ >= 0)
        context_.keys[size_t(keyIndex_)].leftAt = now;
    keyIndex_ = -1;
    if (phone_)
        phone_->close();
    phone_.reset();
    phase_ = Phase::resting;
    phaseEnds_ = now + uniform(context_.random, 2, 5);
    if (viaRelay_ && context_.relayHolder == index_)
        context_.relayHolder = -1;
    askedForWork_ = false;
    listed_.clear();
    shown_.clear();
    firstListedAt_.clear();
    chunks_.clear();
    historyAskedAt_.clear();
    chatSession_.clear();
    chatTexts_.clear();
    searches_.clear();
    gotOutput_ = gotChat_ = gotSearch_ = false;
    received_.clear();
}

PhoneLoop::LocalVerdict PhoneLoop::judgeLocal(double now, double statesAt) const {
    LocalVerdict tally;
    for (auto it = historyAskedAt_.cbegin(); it != historyAskedAt_.cend(); ++it) {
        const SoakSession* session = listed_.value(it.key());
        const QList<AgentNote> notes = readNotes(session->log);
        // A session the soak ended itself wrote to no plan.
        if (session->ended && !exitedAt(notes))
            continue;
        const auto& chunks = chunks_.value(it.key());
        if (chunks.empty()) {
            // An answer may be on its way, or the session may have ended first.
            if (now - it.value() >= kSettle && !session->ended) {
                ++tally.histories.lost;
                tally.problems.append(
                    QStringLiteral("phone %1: no output for %2's history, asked at "
                                   "%3 (it started at %4, the phone left at %5)")
                        .arg(index_)
                        .arg(session->name)
                        .arg(it.value(), 0, 'f', 3)
                        .arg(session->startedAt, 0, 'f', 3)
                        .arg(now, 0, 'f', 3));
            }
            continue;
        }
        ++tally.histories.checked;
        const OutputVerdict verdict =
            checkOutput(chunks, session->name, linesWritten(notes, now - kSettle),
                        linesWritten(notes, it.value() - 1), kHistoryReach);
        tally.output += verdict;
        if (verdict.failed())
            for (const QString& problem : verdict.problems)
                tally.problems.append(QStringLiteral("phone %1: %2 (lines %3..%4, asked at %5): %6")
                                          .arg(index_)
                                          .arg(session->name)
                                          .arg(verdict.firstLine)
                                          .arg(verdict.lastLine)
                                          .arg(it.value(), 0, 'f', 3)
                                          .arg(problem));
    }

    for (auto it = listed_.cbegin(); it != listed_.cend(); ++it) {
        const SoakSession* session = it.value();
        const QList<AgentNote> notes = readNotes(session->log);
        if (session->ended && !exitedAt(notes))
            continue;
        // The agent applies what a session did before it found the session only then.
        const double from = firstListedAt_.value(it.key(), now) + kSettle;
        if (statesAt < from)
            continue;
        const StateVerdict verdict = checkStates(notes, shown_.value(it.key()), from, statesAt,
                                                 kSettle, kStateLimitSeconds);
        tally.states += verdict;
        tally.latencies.insert(tally.latencies.end(), verdict.latencies.begin(),
                               verdict.latencies.end());
        for (const QString& problem : verdict.problems)
            tally.problems.append(
                QStringLiteral("phone %1: %2's states: %3").arg(index_).arg(session->name, problem));
    }

    if (!chatSession_.isEmpty() && now - chatAskedAt_ >= kSettle) {
        const SoakSession* session = listed_.value(chatSession_);
        const QStringList expected = expectedChat(readNotes(session->log), now, kSettle);
        for (const QString& text : expected) {
            ++tally.chat.checked;
            if (!chatTexts_.contains(text)) {
                ++tally.chat.lost;
                tally.problems.append(QStringLiteral("phone %1: chat message \"%2\" never came")
                                          .arg(index_)
                                          .arg(text));
            }
        }
    }

    for (auto it = searches_.cbegin(); it != searches_.cend(); ++it)
        if (now - it.value() >= kSettle) {
            ++tally.searches.checked;
            ++tally.searches.lost;
            tally.problems.append(
                QStringLiteral("phone %1: no results for \"%2\"").arg(index_).arg(it.key()));
        }
    return tally;
}

void PhoneLoop::tallyLocal(const LocalVerdict& verdict) {
    Tally& tally = *context_.tally;
    tally.output += verdict.output;
    tally.states += verdict.states;
    for (auto [into, from] : {std::pair{&tally.histories, &verdict.histories},
                              std::pair{&tally.chat, &verdict.chat},
                              std::pair{&tally.searches, &verdict.searches}}) {
        into->checked += from->checked;
        into->lost += from->lost;
    }
    Latency& latency = tally.stateLatency;
    for (const double seconds : verdict.latencies) {
        ++latency.count;
        latency.all.push_back(seconds);
        latency.total += seconds;
        latency.max = std::max(latency.max, seconds);
    }
    for (const QString& problem : verdict.problems)
        tally.problem(problem);
}

bool PhoneLoop::cutShortByRelay() const {
    // What the phone sent while the agent was away from the relay is gone.
    return macAwayAtConnect_ || context_.lastRelayDropAt >= connectedAt_;
}

void PhoneLoop::checkRelay(double now) {
    Tally& tally = *context_.tally;
    if (gotOutput_ && gotChat_ && gotSearch_) {
        ++tally.relayRounds.checked;
        return;
    }
    if (cutShortByRelay()) {
        ++tally.relayInterrupted;
        return;
    }
    ++tally.relayRounds.checked;
    ++tally.relayRounds.lost;
    const SoakSession* asked =
        historyAskedAt_.isEmpty() ? nullptr : listed_.value(historyAskedAt_.cbegin().key());
    tally.problem(QStringLiteral("relay phone %1: no %2 in %3 s (received: %4)")
                      .arg(index_)
                      .arg(!gotOutput_ ? QStringLiteral("output of %1")
                                             .arg(asked ? asked->name : QStringLiteral("any"))
                           : !gotChat_ ? QStringLiteral("chat")
                                       : QStringLiteral("search results"))
                      .arg(now - connectedAt_, 0, 'f', 1)
                      .arg(received_.join(' ')));
}

} // namespace vantle::soak
