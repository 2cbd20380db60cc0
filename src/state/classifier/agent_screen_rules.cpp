// Rules of agents with question forms of their own. They only refine a
// screen that the generic ladder reads as waiting.
#include "state/classifier/agent_screen_state.h"
#include "state/classifier/screen_text.h"
#include "state/classifier/screen_window.h"

namespace vantle {

using namespace screen_text;

namespace {

using Kind = AgentScreenState::Kind;
using Option = AgentScreenState::Option;

constexpr std::array<QStringView, 4> aiderChoiceMarkers{u"(y)es", u"(n)o", u"(a)lways", u"(d)on't"};
constexpr std::array<QStringView, 8> aiderPromptPhrases{
    u"to the chat?",      u"allow creation", u"allow edit", u"create new file",
    u"run shell command", u"allow this",     u"apply",      u"add these files"};
constexpr std::array<QStringView, 7> aiderBusyWords{
    u"applied edit", u"applying edit", u"updating file", u"commit ",
    u"tokens",       u"cost $",        u"repo-map"};
constexpr std::array<QStringView, 10> codexPromptPhrases{u"do you want to run",
                                                         u"do you want to apply",
                                                         u"do you want to execute",
                                                         u"run this command",
                                                         u"apply this diff",
                                                         u"continue?",
                                                         u"y/n/e/d",
                                                         u" (y/n)",
                                                         u"(y/n/e)",
                                                         u"(y/n/e/d)"};
constexpr std::array<QStringView, 12> geminiPromptPhrases{u"do you want to allow",
                                                          u"do you want to proceed",
                                                          u"do you want to continue",
                                                          u"allow this action",
                                                          u"allow tool",
                                                          u"allow?",
                                                          u"(y/n)",
                                                          u"(y/n/a)",
                                                          u"(yes/no)",
                                                          u"run this tool",
                                                          u"execute this",
                                                          u"allow gemini"};
constexpr std::array<QStringView, 9> geminiBusyWords{u"generating", u"calling tool", u"executing",
                                                     u"fetching",   u"searching",    u"writing",
                                                     u"reading",    u"analyzing",    u"processing"};

constexpr PhraseSet aiderChoiceSet(aiderChoiceMarkers);
constexpr PhraseSet aiderPromptSet(aiderPromptPhrases);
constexpr PhraseSet aiderBusySet(aiderBusyWords);
constexpr PhraseSet codexPromptSet(codexPromptPhrases);
constexpr PhraseSet geminiPromptSet(geminiPromptPhrases);
constexpr PhraseSet geminiBusySet(geminiBusyWords);

Option option(QStringView label, QStringView send) {
    return Option{label.toString(), send.toString()};
}

// Readings these rules make themselves carry no status, mode or retry time.
AgentScreenState reading(Kind kind, std::optional<QString> question = std::nullopt,
                         QList<Option> options = {}) {
    AgentScreenState state;
    state.kind = kind;
    state.question = std::move(question);
    state.options = std::move(options);
    return state;
}

// The last rules of aider and Gemini CLI: a busy word in the last 7 lines means
// running, a bare ">" as the last line means waiting.
std::optional<AgentScreenState> busyOrAtPrompt(const ScreenWindow& window,
                                               const PhraseSet& busyWords) {
    for (qsizetype i = window.bottomStart(7); i < window.size(); ++i) {
        if (containsAny(window.lower(i), busyWords))
            return reading(Kind::running);
    }
    if (trimWhite(window.lines().back()) == u">")
        return reading(Kind::waiting);
    return std::nullopt;
}

// The shared frame: blank screens are idle and the generic ladder decides
// everything but a waiting screen.
template <typename Rules>
AgentScreenState refineWaiting(ScreenLines lines, const QDateTime& now, const QTimeZone& zone,
                               Rules rules) {
    // The generic classifier keeps exactly these lines, so one window serves both.
    const ScreenWindow window(lines);
    if (window.isEmpty())
        return AgentScreenState::idle();
    AgentScreenState generic = screen_rules::classifyGeneric(window, now, zone);
    if (generic.kind != Kind::waiting)
        return generic;
    if (std::optional<AgentScreenState> own = rules(window))
        return std::move(*own);
    return generic;
}

} // namespace

std::optional<QString> AgentScreenState::lastQuestionLine(ScreenLines lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const QStringView trimmed = trimWhite(*line);
        if (!trimmed.contains(u'?'))
            continue;
        if (longerThan(trimmed, 4) && !longerThan(trimmed, 199))
            return trimmed.toString();
    }
    return std::nullopt;
}

std::optional<qsizetype> AgentScreenState::codexQuestionIndex(ScreenLines lines, QStringView text) {
    const bool wantsAnswer = text.contains(u"do you want");
    for (qsizetype i = qsizetype(lines.size()) - 1; i >= 0; --i) {
        if (wantsAnswer || lines[size_t(i)].contains(u'?'))
            return i;
    }
    return std::nullopt;
}

AgentScreenState AgentScreenState::parseAider(ScreenLines lines, const QDateTime& now,
                                              const QTimeZone& zone) {
    return refineWaiting(
        lines, now, zone, [](const ScreenWindow& w) -> std::optional<AgentScreenState> {
            const QString& text = w.text();
            if (containsAny(text, aiderChoiceSet)) {
                QList<Option> options{option(u"Yes", u"y"), option(u"No", u"n")};
                if (text.contains(u"(a)lways"))
                    options.append(option(u"Always", u"a"));
                if (text.contains(u"(d)on't"))
                    options.append(option(u"Don't", u"d"));
                return reading(Kind::needsInput, lastQuestionLine(w.lines()), options);
            }
            if (containsAny(text, aiderPromptSet)) {
                std::optional<QString> question;
                for (auto line = w.lines().rbegin(); line != w.lines().rend(); ++line) {
                    if (line->contains(u'?')) {
                        question = trimWhite(*line).toString();
                        break;
                    }
                }
                return reading(Kind::needsInput, question, yesNoOptions());
            }
            return busyOrAtPrompt(w, aiderBusySet);
        });
}

AgentScreenState AgentScreenState::parseCodex(ScreenLines lines, const QDateTime& now,
                                              const QTimeZone& zone) {
    return refineWaiting(lines, now, zone,
                         [](const ScreenWindow& w) -> std::optional<AgentScreenState> {
                             const QString& text = w.text();
                             if (!containsAny(text, codexPromptSet))
                                 return std::nullopt;
                             std::optional<QString> question;
                             if (const auto index = codexQuestionIndex(w.lines(), text))
                                 question = trimWhite(w.lines()[size_t(*index)]).toString();
                             QList<Option> options = yesNoOptions();
                             if (containsFromRare(text, u"/e"))
                                 options.append(option(u"Edit", u"e"));
                             if (containsFromRare(text, u"/d"))
                                 options.append(option(u"Don't again", u"d"));
                             return reading(Kind::needsInput, question, options);
                         });
}

AgentScreenState AgentScreenState::parseGemini(ScreenLines lines, const QDateTime& now,
                                               const QTimeZone& zone) {
    return refineWaiting(
        lines, now, zone, [](const ScreenWindow& w) -> std::optional<AgentScreenState> {
            const QString& text = w.text();
            if (containsAny(text, geminiPromptSet)) {
                QList<Option> options = yesNoOptions();
                if (containsFromRare(text, u"/a)") || text.contains(u"always") ||
                    containsFromRare(text, u"/a\n"))
                    options.append(option(u"Always", u"a"));
                return reading(Kind::needsInput, lastQuestionLine(w.lines()), options);
            }
            return busyOrAtPrompt(w, geminiBusySet);
        });
}

} // namespace vantle
