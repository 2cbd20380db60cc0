#include "ui/headless_console.h"

#include "platform/console_lines.h"

#include <algorithm>

namespace vantle {

HeadlessConsole::HeadlessConsole(AgentView& view, std::FILE* out, QObject* parent)
    : QObject(parent), view_(view), out_(out), toTerminal_(streamIsTerminal(out)) {
    connect(&view_, &AgentView::routesChanged, this, [this] {
        if (!view_.routes().running)
            sayStopped();
        else
            refresh();
    });
    connect(&view_, &AgentView::pairingRequestEnded, this, &HeadlessConsole::requestEnded);
    connect(&view_, &AgentView::pairingChanged, this, &HeadlessConsole::refresh);
    connect(&view_, &AgentView::settingsChanged, this, &HeadlessConsole::refresh);
    connect(&view_, &AgentView::phoneNews, this, [this](const QString& line) {
        std::fprintf(out_, "vantle-agent: %s\n", qPrintable(line));
        std::fflush(out_);
    });
    refresh();
}

QStringList HeadlessConsole::lines(const Facts& facts, bool toTerminal) {
    QStringList out;
    // The port first: it is what a phone needs, or what is wrong.
    if (facts.port != 0)
        out << QStringLiteral("vantle-agent: listening for phones on port %1").arg(facts.port);
    else if (!facts.listenProblem.isEmpty())
        out << QStringLiteral("vantle-agent: ") + facts.listenProblem;
    out << QStringLiteral("vantle-agent: this machine is \"%1\"").arg(facts.machineName);
    if (!facts.advertisementProblem.isEmpty())
        out << QStringLiteral("vantle-agent: ") + facts.advertisementProblem;
    if (toTerminal)
        out << QStringLiteral("vantle-agent: pairing code %1").arg(facts.code);
    else if (!facts.codeFile.isEmpty())
        out << QStringLiteral(
                   "vantle-agent: the pairing code is in %1 (readable by this user only)")
                   .arg(facts.codeFile);
    else
        out << QStringLiteral("vantle-agent: the pairing code is kept in memory only (it cannot "
                              "be saved); `vantle-agent pairing status` prints it");
    if (!facts.installProblems.isEmpty())
        out << QStringLiteral("vantle-agent: terminal control is not fully set up: %1")
                   .arg(facts.installProblems);
    if (!facts.relayProblem.isEmpty())
        out << QStringLiteral("vantle-agent: ") + facts.relayProblem;
    return out;
}

QString HeadlessConsole::askedLine(const QString& tag, const QString& name, bool throughRelay,
                                   bool bare) {
    // The tag before the name, the name quoted: what the phone calls itself
    // cannot pass for the agent's words or another request's tag.
    const QString answer = bare ? QString() : QStringLiteral(" ") + tag;
    return QStringLiteral("vantle-agent: request %1 from %2 asks to pair %3; type \"approve%4\" "
                          "or \"deny%4\" and Enter")
        .arg(tag, quotedPhoneNameShown(name),
             pendingPairingAskedWhere(throughRelay ? PendingPairing::Asked::throughRelay
                                                   : PendingPairing::Asked::whileGuessed),
             answer);
}

QString HeadlessConsole::endedLine(const QString& tag, PairingRequestEnd why) {
    QString reason;
    switch (why) {
    case PairingRequestEnd::approved: reason = QStringLiteral("approved"); break;
    case PairingRequestEnd::denied: reason = QStringLiteral("denied"); break;
    case PairingRequestEnd::phoneLeft: reason = QStringLiteral("the phone left"); break;
    case PairingRequestEnd::expired: reason = QStringLiteral("nobody answered it in time"); break;
    case PairingRequestEnd::crossed:
        reason = QStringLiteral("another phone asked to pair through the relay at once, so both "
                                "were declined; ask again from your phone");
        break;
    case PairingRequestEnd::revoked: reason = QStringLiteral("every pairing was revoked"); break;
    }
    return QStringLiteral("vantle-agent: request %1 ended: %2").arg(tag, reason);
}

void HeadlessConsole::listenTo(int descriptor) {
    auto* lines = new ConsoleLines(descriptor, this);
    lines->onLine = [this](const QString& line) { typed(line); };
}

std::optional<HeadlessConsole::TypedAnswer> HeadlessConsole::typedAnswer(const QString& line) {
    const QStringList words = line.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 2)
        return std::nullopt;
    const QString word = words.first().toLower();
    const bool approve = word == QLatin1String("approve");
    if (!approve && word != QLatin1String("deny"))
        return std::nullopt;
    return TypedAnswer{approve, words.value(1)};
}

void HeadlessConsole::typed(const QString& line) {
    const QStringList words = line.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        say(QStringLiteral("vantle-agent: an empty line does nothing; type \"status\" for the "
                           "pairing code and what waits, or \"help\" for the commands"));
        return;
    }
    const QString command = words.first().toLower();
    // An answer, even one that answers nothing, is what the user had in mind
    // just now: a request said soon after it needs its tag.
    if (command == QLatin1String("approve") || command == QLatin1String("deny"))
        lastNews_ = Clock::current().monotonicNow();
    if (const auto typedWords = typedAnswer(line))
        answer(typedWords->approve, typedWords->tag);
    else if (command == QLatin1String("approve") || command == QLatin1String("deny"))
        say(QStringLiteral("vantle-agent: \"%1\" takes one tag at most").arg(command));
    else if (command == QLatin1String("status") && words.size() == 1)
        sayStatus();
    else if (command == QLatin1String("help") && words.size() == 1)
        say(QStringLiteral(
            "vantle-agent: commands: \"approve TAG\" or \"deny TAG\" answers the pairing request "
            "with that tag (the word alone, the one request waiting where its line says so); "
            "\"status\" says the pairing code and what waits; \"help\" says this"));
    else
        say(QStringLiteral("vantle-agent: unknown command %1; type \"help\" for the commands")
                .arg(quotedPhoneNameShown(words.first().left(32))));
}

void HeadlessConsole::answer(bool approve, const QString& tag) {
    const QString word = approve ? QStringLiteral("approve") : QStringLiteral("deny");
    const QList<AgentView::PairingRequest> waiting = view_.pairing().requests;
    if (waiting.isEmpty()) {
        say(QStringLiteral("vantle-agent: nothing to %1: no phone waits to pair").arg(word));
        return;
    }
    PairingRequestChoice choice = PairingRequestChoice::withTag(tag);
    if (tag.isEmpty()) {
        // The word alone means the request the user was last shown; after
        // any change since, it may mean one they never saw.
        bool stillShown =
            bareTarget_ && std::any_of(waiting.cbegin(), waiting.cend(),
                                       [&](const auto& r) { return r.id == *bareTarget_; });
        // Its line has not stood long enough to be read: from now on it
        // needs its tag.
        if (stillShown && Clock::current().monotonicNow() - bareSaidAt_ < kReadTime) {
            saidTooSoon_ = bareTarget_;
            typedBeforeRead_ = true;
            bareTarget_.reset();
            stillShown = false;
        }
        if (!stillShown && waiting.size() == 1 && saidTooSoon_ == waiting.first().id) {
            const AgentView::PairingRequest& only = waiting.first();
            const QString why =
                typedBeforeRead_
                    ? QStringLiteral("was said less than %1 seconds before you first typed "
                                     "the word alone")
                          .arg(std::chrono::duration_cast<std::chrono::seconds>(kReadTime).count())
                    : QStringLiteral("came within %1 seconds of your last answer or of another "
                                     "request")
                          .arg(
                              std::chrono::duration_cast<std::chrono::seconds>(kQuietTime).count());
            say(QStringLiteral("vantle-agent: request %1 from %2 %3, so \"%4\" alone answers "
                               "none; type \"%4 TAG\" with the tag your phone shows")
                    .arg(only.tag, quotedPhoneNameShown(only.name), why, word));
            return;
        }
        if (!stillShown) {
            QStringList tags;
            for (const AgentView::PairingRequest& request : waiting)
                tags << QStringLiteral("%1 from %2")
                            .arg(request.tag, quotedPhoneNameShown(request.name));
            say(QStringLiteral("vantle-agent: the requests changed since one was shown, so \"%1\" "
                               "alone answers none; type \"%1 TAG\" with the tag your phone "
                               "shows (waiting: %2)")
                    .arg(word, tags.join(QStringLiteral(", "))));
            return;
        }
        choice = PairingRequestChoice::withID(*bareTarget_);
    }
    answering_ = true;
    const PairingAnswer answer =
        view_.answerPairing(choice, approve ? PairingVerdict::approve : PairingVerdict::deny);
    answering_ = false;
    const QString shownTag = quotedPhoneNameShown(tag.left(16));
    switch (answer.outcome) {
    case PairingAnswer::Outcome::done:
        say(QStringLiteral("vantle-agent: %1 the request %2 from %3")
                .arg(approve ? QStringLiteral("approved") : QStringLiteral("denied"),
                     answer.request->tag, quotedPhoneNameShown(answer.request->name)));
        return;
    case PairingAnswer::Outcome::unknown:
        say(QStringLiteral("vantle-agent: no pairing request has the tag %1").arg(shownTag));
        return;
    case PairingAnswer::Outcome::ambiguous:
        say(QStringLiteral("vantle-agent: more than one request has the tag %1; none was "
                           "answered")
                .arg(shownTag));
        return;
    }
}

void HeadlessConsole::sayStatus() {
    if (stopped_)
        return;
    for (const QString& line : lines(currentFacts(), toTerminal_))
        say(line);
    const AgentView::Pairing pairing = view_.pairing();
    say(QStringLiteral("vantle-agent: %1 paired, %2 connected")
            .arg(pairing.pairedDevices.size() == 1
                     ? QStringLiteral("1 phone")
                     : QStringLiteral("%1 phones").arg(pairing.pairedDevices.size()))
            .arg(view_.routes().connectedPhones));
    if (pairing.requests.isEmpty())
        say(QStringLiteral("vantle-agent: no phone waits to pair"));
    for (const AgentView::PairingRequest& request : pairing.requests)
        say(askedLine(request.tag, request.name, request.throughRelay, bareTarget_ == request.id));
    if (pairing.turnedAway > 0)
        say(QStringLiteral("vantle-agent: ") + turnedAwayNotice());
}

void HeadlessConsole::noteRequests() {
    if (stopped_ || !printed_)
        return;
    const AgentView::Pairing pairing = view_.pairing();
    const QList<AgentView::PairingRequest>& waiting = pairing.requests;
    const MonotonicTime now = Clock::current().monotonicNow();
    // Gone without a word of why (not from the core): still a change.
    for (qsizetype i = announced_.size() - 1; i >= 0; --i) {
        const QUuid id = announced_.at(i);
        if (std::none_of(waiting.cbegin(), waiting.cend(),
                         [&](const auto& r) { return r.id == id; })) {
            announced_.removeAt(i);
            forgetShown(now);
        }
    }
    for (const AgentView::PairingRequest& request : waiting) {
        if (announced_.contains(request.id))
            continue;
        // Alone only when nothing else waits, and after a quiet time: then
        // the word cannot mean another, nor be one typed for what came before.
        const bool quiet = !lastNews_ || now - *lastNews_ >= kQuietTime;
        const bool only = waiting.size() == 1;
        bareTarget_ = quiet && only ? std::optional(request.id) : std::nullopt;
        bareSaidAt_ = now;
        saidTooSoon_ = !quiet && only ? std::optional(request.id) : std::nullopt;
        typedBeforeRead_ = false;
        lastNews_ = now;
        announced_.append(request.id);
        say(askedLine(request.tag, request.name, request.throughRelay, quiet && only));
    }
    // Once each time they fill up: the status says it again while it holds.
    if (pairing.turnedAway > 0 && !turnedAwaySaid_)
        say(QStringLiteral("vantle-agent: ") + turnedAwayNotice());
    turnedAwaySaid_ = pairing.turnedAway > 0;
}

void HeadlessConsole::forgetShown(MonotonicTime now) {
    bareTarget_.reset();
    saidTooSoon_.reset();
    typedBeforeRead_ = false;
    lastNews_ = now;
}

void HeadlessConsole::requestEnded(const AgentView::PairingRequest& request,
                                   PairingRequestEnd why) {
    if (!announced_.removeOne(request.id))
        return;
    forgetShown(Clock::current().monotonicNow());
    // A typed answer says which request it answered.
    if (answering_)
        return;
    say(endedLine(request.tag, why));
}

void HeadlessConsole::say(const QString& line) {
    if (stopped_)
        return;
    std::fprintf(out_, "%s\n", qPrintable(line));
    std::fflush(out_);
}

HeadlessConsole::Facts HeadlessConsole::currentFacts() const {
    const AgentView::Routes routes = view_.routes();
    const AgentView::Pairing pairing = view_.pairing();
    Facts facts;
    facts.machineName = view_.machine().name;
    facts.port = routes.port;
    facts.code = pairing.code;
    facts.codeFile = pairing.codeFile;
    facts.installProblems = view_.settings().installProblems;
    facts.listenProblem = routes.listenProblem;
    facts.advertisementProblem = routes.advertisementProblem;
    facts.relayProblem = routes.relayProblem;
    return facts;
}

void HeadlessConsole::refresh() {
    const Facts facts = currentFacts();
    // Nothing before a listen was tried: the port line comes first.
    if (!stopped_ && printed_ != facts && (facts.port != 0 || !facts.listenProblem.isEmpty())) {
        // A new code is news also where only its file is named.
        const bool newCode = printed_ && printed_->code != facts.code;
        printed_ = facts;
        // Only what is new: a fact said once stays said.
        const QStringList now = lines(facts, toTerminal_);
        for (const QString& line : now)
            if (!shown_.contains(line) || (newCode && line.contains(QLatin1String("pairing code"))))
                std::fprintf(out_, "%s\n", qPrintable(line));
        shown_ = now;
        std::fflush(out_);
    }
    noteRequests();
}

void HeadlessConsole::sayStopped() {
    // Once the core stops, its server's end and the rest are no news.
    if (stopped_ || !printed_)
        return;
    stopped_ = true;
    std::fputs("vantle-agent: stopped\n", out_);
    std::fflush(out_);
}

} // namespace vantle
