// The generic ladder: usage limit, numbered menu, permission bar, yes/no,
// running, waiting. The first rung that fires decides.
#include "state/classifier/agent_screen_state.h"
#include "state/classifier/numbered_menu.h"
#include "state/classifier/screen_text.h"
#include "state/classifier/screen_window.h"

namespace vantle {

using namespace screen_text;

namespace {

constexpr QStringView busyGlyphs = u"⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏⣾⣽⣻⢿⡿⣟⣯⣷◐◓◑◒✻✶✷✢✳✺✴";
static_assert(busyGlyphs.size() ==
              AgentScreenState::spinnerGlyphs.size() + AgentScreenState::starGlyphs.size());

constexpr PhraseSet footerSet(AgentScreenState::footerPhrases);
constexpr PhraseSet limitSet(AgentScreenState::limitPhrases);
constexpr PhraseSet resetSet(AgentScreenState::resetPhrases);
constexpr PhraseSet yesNoSet(AgentScreenState::yesNoMarkers);
constexpr PhraseSet interruptSet(AgentScreenState::interruptPhrases);
constexpr PhraseSet busyWordSet(AgentScreenState::busyWords);

bool footerIn(QStringView lower) {
    return containsAny(lower, footerSet);
}

bool busyLine(QStringView line, QStringView lower, QStringView glyphs) {
    static const QRegularExpression parenDigit = compiledPattern(QStringLiteral("\\(\\d"));
    return holdsGlyph(line, glyphs) && line.contains(u'…') &&
           (lower.contains(u"token") || lower.contains(u"interrupt") ||
            parenDigit.match(line).hasMatch());
}

// Elapsed seconds or an esc hint: what turns a busy word into a status line.
bool statusMark(QStringView lower) {
    static const QRegularExpression mark =
        compiledPattern(QStringLiteral("\\(\\d+s|·\\s*\\d+s|\\besc\\b"));
    return mark.match(lower).hasMatch();
}

AgentScreenState made(AgentScreenState::Kind kind, std::optional<QString> question,
                      QList<AgentScreenState::Option> options, const std::optional<QString>& mode) {
    AgentScreenState state;
    state.kind = kind;
    state.question = std::move(question);
    state.options = std::move(options);
    state.mode = mode;
    return state;
}

bool endsInShellPrompt(QStringView last) {
    if (last == u">" || startsWithCharacters(last, u"> "))
        return false;
    for (QStringView prompt : AgentScreenState::shellPrompts) {
        if (endsWithCharacters(last, prompt.first(prompt.size() - 1)))
            return true;
    }
    return false;
}

} // namespace

bool AgentScreenState::isPromptFooter(const QString& line) {
    return footerIn(line.toLower());
}

bool AgentScreenState::isBusyLine(const QString& line, QStringView glyphs) {
    return busyLine(line, line.toLower(), glyphs);
}

bool AgentScreenState::isStatusLine(const QString& line, std::span<const QStringView> words) {
    const QString lower = line.toLower();
    return containsAny(lower, words) && statusMark(lower);
}

AgentScreenState AgentScreenState::parseGeneric(ScreenLines lines, const QDateTime& now,
                                                const QTimeZone& zone) {
    return screen_rules::classifyGeneric(ScreenWindow(lines), now, zone);
}

AgentScreenState screen_rules::classifyGeneric(const ScreenWindow& window, const QDateTime& now,
                                               const QTimeZone& zone) {
    using Kind = AgentScreenState::Kind;
    if (window.isEmpty())
        return AgentScreenState::idle();
    const ScreenLines kept = window.lines();
    const std::optional<QString> mode = AgentScreenState::detectMode(window.bottomText(6));

    // A usage limit wins over everything, menus included.
    const QStringView t12 = window.bottomText(12);
    if (!t12.contains(u"usage limit reset available") && containsAny(t12, limitSet) &&
        containsAny(t12, resetSet)) {
        auto state = made(Kind::paused,
                          AgentScreenState::usageLimitMessage(t12).value_or(
                              QStringLiteral("Usage limit reached")),
                          {}, mode);
        state.retrySeconds = AgentScreenState::parseRetrySeconds(t12, now, zone);
        return state;
    }

    bool footer = false;
    for (qsizetype i = window.bottomStart(6); i < window.size() && !footer; ++i)
        footer = footerIn(window.lower(i));

    if (footer) {
        const numbered_menu::Reads reads = numbered_menu::readLines(kept);
        const auto numbered = numbered_menu::options(reads);
        if (numbered.size() >= 2 && numbered.size() <= 12) {
            bool marked = false;
            for (qsizetype i = 0; i < window.size() && !marked; ++i) {
                const QString& line = kept[size_t(i)];
                marked =
                    window.mayHoldGlyphs(i) &&
                    (holdsGlyph(line, AgentScreenState::cursorGlyphs) || holdsGlyph(line, u"┃│")) &&
                    numbered_menu::hasOptionShape(line);
            }
            if (marked) {
                auto state =
                    made(Kind::needsInput, numbered_menu::question(kept, reads), numbered, mode);
                state.strongPrompt = true;
                return state;
            }
        }

        const QStringList choices = AgentScreenState::permissionChoices(kept);
        if (choices.size() >= 2) {
            QList<AgentScreenState::Option> options;
            for (const QString& choice : choices)
                options.append(AgentScreenState::Option{choice, QString()});
            return made(Kind::needsInput,
                        AgentScreenState::permissionQuestion(kept).value_or(
                            QStringLiteral("Permission required")),
                        options, mode);
        }
    }

    if (containsAny(window.text(), yesNoSet)) {
        return made(Kind::needsInput, AgentScreenState::promptQuestion(kept),
                    AgentScreenState::yesNoOptions(), mode);
    }

    const qsizetype b16 = window.bottomStart(16);
    bool running = containsAny(window.bottomText(16), interruptSet);
    for (qsizetype i = b16; i < window.size() && !running; ++i) {
        const QString& line = kept[size_t(i)];
        const bool glyphs = window.mayHoldGlyphs(i);
        running = (glyphs && holdsGlyph(line, AgentScreenState::spinnerGlyphs)) ||
                  (glyphs && busyLine(line, window.lower(i), AgentScreenState::starGlyphs)) ||
                  (containsAny(window.lower(i), busyWordSet) && statusMark(window.lower(i)));
    }
    if (running) {
        auto state = made(Kind::running, std::nullopt, {}, mode);
        state.status = AgentScreenState::runningStatus(window.bottom(16), busyGlyphs);
        return state;
    }

    auto state = made(Kind::waiting, std::nullopt, {}, mode);
    if (endsInShellPrompt(trimWhite(kept.back())))
        state.status = QStringLiteral("exited");
    return state;
}

} // namespace vantle
