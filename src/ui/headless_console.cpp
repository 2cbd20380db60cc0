#include "ui/headless_console.h"

#include "app/agent_view.h"
#include "platform/console_lines.h"

namespace vantle {

HeadlessConsole::HeadlessConsole(AgentView& view, std::FILE* out, QObject* parent)
    : QObject(parent), view_(view), out_(out), toTerminal_(streamIsTerminal(out)) {
    connect(&view_, &AgentView::routesChanged, this, [this] {
        if (!view_.routes().running)
            sayStopped();
        else
            refresh();
    });
    connect(&view_, &AgentView::pairingRequestsCrossed, this, [this] {
        say(QStringLiteral("vantle-agent: two phones asked to pair through the relay at once; both "
                           "were declined. Ask again from your phone."));
    });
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
    else
        out << QStringLiteral(
                   "vantle-agent: the pairing code is in %1 (readable by this user only)")
                   .arg(facts.codeFile);
    if (!facts.installProblems.isEmpty())
        out << QStringLiteral("vantle-agent: terminal control is not fully set up: %1")
                   .arg(facts.installProblems);
    if (!facts.relayProblem.isEmpty())
        out << QStringLiteral("vantle-agent: ") + facts.relayProblem;
    const bool several = facts.pairingRequests.size() > 1;
    for (const auto& request : facts.pairingRequests)
        // The tag before the name, the name quoted: what the phone calls
        // itself cannot pass for the agent's words or another request's tag.
        out << QStringLiteral("vantle-agent: request %1 from %2 asks to pair through the relay; "
                              "type \"approve%3\" or \"deny%3\" and Enter")
                   .arg(request.tag, quotedPhoneNameShown(request.name),
                        several ? QStringLiteral(" ") + request.tag : QString());
    return out;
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
    const auto words = typedAnswer(line);
    if (!words)
        return;
    const QString word = words->approve ? QStringLiteral("approve") : QStringLiteral("deny");
    if (view_.pairing().requests.isEmpty())
        return;
    // Without a tag only when nobody else could be meant.
    const PairingRequestChoice choice = words->tag.isEmpty()
                                            ? PairingRequestChoice::onlyOne()
                                            : PairingRequestChoice::withTag(words->tag);
    const PairingAnswer answer = view_.answerPairing(
        choice, words->approve ? PairingVerdict::approve : PairingVerdict::deny);
    const QString tag = quotedPhoneNameShown(words->tag.left(16));
    switch (answer.outcome) {
    case PairingAnswer::Outcome::done:
        // Which one it was: a bare word answers whichever request waited.
        say(QStringLiteral("vantle-agent: %1 the request %2 from %3")
                .arg(words->approve ? QStringLiteral("approved") : QStringLiteral("denied"),
                     answer.request->tag, quotedPhoneNameShown(answer.request->name)));
        return;
    case PairingAnswer::Outcome::unknown:
        say(QStringLiteral("vantle-agent: no pairing request has the tag %1").arg(tag));
        return;
    case PairingAnswer::Outcome::ambiguous:
        if (words->tag.isEmpty())
            say(QStringLiteral(
                    "vantle-agent: more than one phone waits; type \"%1\" and the tag shown")
                    .arg(word));
        else
            say(QStringLiteral("vantle-agent: more than one request has the tag %1; none was "
                               "answered")
                    .arg(tag));
        return;
    }
}

void HeadlessConsole::say(const QString& line) {
    if (stopped_)
        return;
    std::fprintf(out_, "%s\n", qPrintable(line));
    std::fflush(out_);
}

void HeadlessConsole::refresh() {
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
    for (const AgentView::PairingRequest& request : pairing.requests)
        facts.pairingRequests.append({request.name, request.tag});
    // Nothing before a listen was tried: the port line comes first.
    if (stopped_ || printed_ == facts || (facts.port == 0 && facts.listenProblem.isEmpty()))
        return;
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

void HeadlessConsole::sayStopped() {
    // Once the core stops, its server's end and the rest are no news.
    if (stopped_ || !printed_)
        return;
    stopped_ = true;
    std::fputs("vantle-agent: stopped\n", out_);
    std::fflush(out_);
}

} // namespace vantle
