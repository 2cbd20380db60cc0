#include "soak_phones.h"

#include "soak_ledger.h"

#include "link/relay_room.h"
#include "support/test_phone.h"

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
// A screen pass marks a session running whose transcript was written less
// than 4 s before, and smooths an idle within 1.5 s of a mark into "running";
// what it sends takes a while more to reach the phone.
constexpr double kTranscriptActive = 4 + 1.5 + 1;

// The longest a screen pass may take to come round to a session again: every
// agent under ptw is read from its own screen, and each such read waits
// 0.35 s, one after the other, after the pass's own wait of 0.5 s.
double screenPassPeriod(int sessions) {
    return 0.5 + 0.35 * sessions + 1;
}

double uniform(std::mt19937& random, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
}

template <typename T> const T& pick(const std::vector<T>& from, std::mt19937& random) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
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
            context_.tally->problem(QStringLiteral("phone %1 was rejected: %2")
                                        .arg(index_)
                                        .arg(payload.value("reason").toString()));
        }
        return;
    }
    if (type == QLatin1String("session_list")) {
        const QJsonArray sessions = payload.value("sessions").toArray();
        context_.tally->lastListed = int(sessions.size());
        // Agents that ended a while ago and are still listed, by kind and state.
        context_.tally->lastListedEnded.clear();
        for (const auto& entry : sessions) {
            const QJsonObject session = entry.toObject();
            const SoakSession* ours =
                context_.sessions->byFolder(session.value("workingDirectory").toString());
            if (ours && ours->ended && now - ours->endedAt > 10)
                ++context_.tally->lastListedEnded[session.value("kind").toString() + " " +
                                                  session.value("state").toString()];
        }
    }
    if (type == QLatin1String("session_list") || type == QLatin1String("session_update")) {
        for (const auto& entry : payload.value("sessions").toArray()) {
            const QJsonObject session = entry.toObject();
            const QString id = session.value("id").toString();
            // A tmux pane running an agent is listed too, in the same folder: the
            // agent's own entry is the one its hooks and output belong to.
            const SoakSession* ours =
                context_.sessions->byFolder(session.value("workingDirectory").toString());
            if (ours && session.value("kind").toString() == QLatin1String("claudeCode")) {
                listed_.insert(id, ours);
                context_.sessionsByID.insert(id.toUpper(), ours);
                if (session.value("state").toString() == QLatin1String("ended"))
                    context_.tally->endedMidRun.insert(ours->name);
                if (!firstListedAt_.contains(id))
                    firstListedAt_.insert(id, now);
            }
            show(id, session.value("state").toString(), now);
        }
        if (!askedForWork_)
            askForWork(now);
    } else if (type == QLatin1String("agent_state")) {
        const QString id = payload.value("sessionID").toString();
        const QString state = payload.value("state").toString();
        show(id, state, now);
        if (const SoakSession* session = listed_.value(id); session && !viaRelay_)
            noteLatency(session, state,
                        payload.value("status").toString() == QStringLiteral("Working\u2026"),
                        monotonicNow());
    } else if (type == QLatin1String("output_chunk")) {
        const QString id = payload.value("sessionID").toString();
        gotOutput_ = gotOutput_ || historyAskedAt_.contains(id);
        if (!viaRelay_ && historyAskedAt_.contains(id))
            chunks_[id][quint64(payload.value("sequence").toInteger())] =
                QByteArray::fromBase64(payload.value("data").toString().toLatin1());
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

void PhoneLoop::show(const QString& sessionID, const QString& state, double now) {
    const auto shown = lastState_.constFind(sessionID);
    if (shown != lastState_.cend() && *shown == state)
        return;
    lastState_.insert(sessionID, state);
    shownSince_.insert(sessionID, now);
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
    lastState_.clear();
    shownSince_.clear();
    measured_.clear();
    firstListedAt_.clear();
    chunks_.clear();
    historyAskedAt_.clear();
    chatSession_.clear();
    chatTexts_.clear();
    searches_.clear();
    gotOutput_ = gotChat_ = gotSearch_ = false;
    received_.clear();
}

void PhoneLoop::noteLatency(const SoakSession* session, const QString& state, bool indirect,
                            double now) {
    // The agent's latest change to this state is the one the message tells of.
    // Only its first message counts, and a change made before the phone paired
    // was not sent to it. A state the screen pass gathers from screen or
    // transcript activity after the agent moved on ("running" on a turn's last
    // writes) tells of no change.
    const QList<AgentNote> notes = readNotes(session->log);
    if (!notes.isEmpty() && notes.last().kind == QLatin1String("exit")) {
        // The agent is gone and was idle before it went: a turn begun since
        // is another agent's, which got the ended one's terminal.
        if (state == QLatin1String("running") && !indirect)
            ++context_.tally->runningAfterExit;
        return;
    }
    bool movedOn = false;
    for (auto it = notes.crbegin(); it != notes.crend(); ++it) {
        if (it->kind != QLatin1String("state"))
            continue;
        if (it->value != state) {
            movedOn = true;
            continue;
        }
        if (it->at < pairedAt_ || measured_.value(session, -1) == it->at || (movedOn && indirect))
            return;
        measured_.insert(session, it->at);
        Latency& latency = context_.tally->stateLatency;
        const double seconds = now - it->at;
        if (seconds > kSettle && latency.slow.size() < 10)
            latency.slow.append(QStringLiteral("%1 \"%2\" noted at %3 came %4 s later")
                                    .arg(session->name, state)
                                    .arg(it->at, 0, 'f', 3)
                                    .arg(seconds, 0, 'f', 1));
        ++latency.count;
        latency.all.push_back(seconds);
        latency.total += seconds;
        latency.max = std::max(latency.max, seconds);
        return;
    }
}

PhoneLoop::LocalVerdict PhoneLoop::judgeLocal(double now, double statesAt) const {
    LocalVerdict tally;
    for (auto it = historyAskedAt_.cbegin(); it != historyAskedAt_.cend(); ++it) {
        const SoakSession* session = listed_.value(it.key());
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
        const StreamVerdict verdict = checkStream(chunks, session->name);
        tally.chunks.checked += qint64(chunks.rbegin()->first - chunks.begin()->first + 1);
        tally.chunks.lost += verdict.missingChunks;
        tally.lines.checked += verdict.linesChecked;
        tally.lines.lost += verdict.missingLines;
        if (verdict.missingChunks > 0 || verdict.missingLines > 0)
            tally.problems.append(
                QStringLiteral("phone %1: %2 lost %3 chunks and %4 of lines %5..%6")
                    .arg(index_)
                    .arg(session->name)
                    .arg(verdict.missingChunks)
                    .arg(verdict.missingLines)
                    .arg(verdict.firstLine)
                    .arg(verdict.lastLine));
    }

    for (auto it = listed_.cbegin(); it != listed_.cend(); ++it) {
        const SoakSession* session = it.value();
        // A session that ended may show "exited" rather than its agent's last state.
        const QList<AgentNote> notes = readNotes(session->log);
        if (session->ended || (!notes.isEmpty() && notes.last().kind == QLatin1String("exit")))
            continue;
        // The agent applies what a session did before it found the session only then.
        if (now - firstListedAt_.value(it.key(), now) < kSettle)
            continue;
        const QSet<QString> acceptable = acceptableStates(notes, statesAt, kSettle);
        if (acceptable.isEmpty())
            continue;
        ++tally.states.checked;
        const QString shown = lastState_.value(it.key());
        if (!acceptable.contains(shown) && shown == QLatin1String("running") &&
            runningFromTranscript(notes, shownSince_.value(it.key()), statesAt, kTranscriptActive,
                                  screenPassPeriod(context_.sessions->running()))) {
            // Not lost: the agent reads the last writes of the turn as work for a while.
            ++tally.runningFromTranscript;
        } else if (!acceptable.contains(shown)) {
            ++tally.states.lost;
            tally.problems.append(
                QStringLiteral("phone %1 at %2: %3 shows \"%4\", its agent made it %5")
                    .arg(index_)
                    .arg(statesAt, 0, 'f', 3)
                    .arg(session->name, shown, QStringList(acceptable.values()).join('/')));
        }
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
    for (auto [into, from] :
         {std::pair{&tally.lines, &verdict.lines}, std::pair{&tally.chunks, &verdict.chunks},
          std::pair{&tally.histories, &verdict.histories}, std::pair{&tally.chat, &verdict.chat},
          std::pair{&tally.states, &verdict.states},
          std::pair{&tally.searches, &verdict.searches}}) {
        into->checked += from->checked;
        into->lost += from->lost;
    }
    tally.runningFromTranscript += verdict.runningFromTranscript;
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
