// Detectors that pull single facts out of screen text: permission bars, the
// usage-limit message, the input mode and the running status.
#include "state/classifier/agent_screen_state.h"
#include "state/classifier/screen_text.h"

#include <QVarLengthArray>
#include <algorithm>

namespace vantle {

using namespace screen_text;

namespace {

constexpr QStringView permissionQuestionSet = u" ←⚠│┃|-─";
constexpr QStringView limitLineSet = u" ⚠✻·•∙─│┃!*";
constexpr QStringView statusSet = u" …·*";

struct ModeRow {
    QStringView phrase;
    QStringView mode;
};
constexpr std::array<ModeRow, 9> modeTable{{
    {u"plan mode", u"Plan"},
    {u"auto-accept", u"Auto-accept"},
    {u"accept edits", u"Auto-accept"},
    {u"bypass", u"Bypass"},
    {u"full access", u"Full access"},
    {u"full-access", u"Full access"},
    {u"read only", u"Read-only"},
    {u"read-only", u"Read-only"},
    {u"build mode", u"Build"},
}};

} // namespace

QStringList AgentScreenState::permissionChoices(ScreenLines lines) {
    struct Found {
        qsizetype position;
        QStringView label;
    };
    const qsizetype count = qsizetype(lines.size());
    for (qsizetype i = count - 1; i >= std::max<qsizetype>(0, count - 8); --i) {
        const QString lower = lines[size_t(i)].toLower();
        QVarLengthArray<Found, 6> found;
        for (const auto& row : permissionPhrases) {
            const qsizetype at = lower.indexOf(row.phrase);
            if (at < 0)
                continue;
            const qsizetype position = characterPosition(lower, at);
            auto same = std::find_if(found.begin(), found.end(),
                                     [&](const Found& f) { return f.position == position; });
            if (same == found.end())
                found.append(Found{position, row.label});
            else if (row.label.size() > same->label.size())
                same->label = row.label;
        }
        if (found.size() < 2)
            continue;
        std::sort(found.begin(), found.end(),
                  [](const Found& a, const Found& b) { return a.position < b.position; });
        QStringList labels;
        for (const Found& f : found)
            labels.append(f.label.toString());
        return labels;
    }
    return {};
}

std::optional<QString> AgentScreenState::permissionQuestion(ScreenLines lines) {
    qsizetype bar = -1;
    for (qsizetype i = qsizetype(lines.size()) - 1; i >= 0 && bar < 0; --i) {
        const QString lower = lines[size_t(i)].toLower();
        int phrases = 0;
        for (const auto& row : permissionPhrases)
            phrases += lower.contains(row.phrase) ? 1 : 0;
        if (phrases >= 2)
            bar = i;
    }
    if (bar < 0)
        return std::nullopt;
    for (qsizetype i = bar - 1; i >= std::max<qsizetype>(0, bar - 8); --i) {
        const QStringView trimmed = trimSet(lines[size_t(i)], permissionQuestionSet);
        if (longerThan(trimmed, 5) && !lowerStartsWith(trimmed, u"patterns"))
            return trimmed.toString();
    }
    return std::nullopt;
}

std::optional<QString> AgentScreenState::usageLimitMessage(QStringView text) {
    for (QStringView piece : text.tokenize(u'\n', Qt::SkipEmptyParts)) {
        if (!piece.contains(u"limit"))
            continue;
        const QStringView trimmed = trimSet(piece, limitLineSet);
        if (longerThan(trimmed, 5))
            return firstCharacters(trimmed, 120).toString();
    }
    return std::nullopt;
}

std::optional<QString> AgentScreenState::detectMode(QStringView text) {
    static constexpr std::array<QStringView, modeTable.size()> phrases = [] {
        std::array<QStringView, modeTable.size()> out{};
        for (size_t i = 0; i < modeTable.size(); ++i)
            out[i] = modeTable[i].phrase;
        return out;
    }();
    static constexpr PhraseSet anyMode(phrases);
    // Most screens show no mode: one pass rules that out before the ordered lookup.
    if (!anyMode.foundIn(text))
        return std::nullopt;
    for (const ModeRow& row : modeTable) {
        if (text.contains(row.phrase))
            return row.mode.toString();
    }
    return std::nullopt;
}

std::optional<QString> AgentScreenState::runningStatus(ScreenLines lines, QStringView glyphs) {
    static const QRegularExpression fromParenthesis =
        compiledPattern(QStringLiteral("(*ANY)\\s*\\(.*$"));
    static const QRegularExpression fromMiddleDot =
        compiledPattern(QStringLiteral("(*ANY)\\s*·.*$"));
    for (const QString& line : lines) {
        // Case-insensitive matching finds every line whose lower-cased form has the
        // phrase, so it rules lines out without lower-casing them.
        if (!holdsGlyph(line, glyphs) &&
            !(line.contains(u"esc to interrupt", Qt::CaseInsensitive) &&
              line.toLower().contains(u"esc to interrupt")))
            continue;
        // Only the first busy-looking line counts, even when its status is unusable.
        QString status;
        status.reserve(line.size());
        for (QChar c : line) {
            if (!glyphs.contains(c))
                status.append(c);
        }
        for (const QRegularExpression* re : {&fromParenthesis, &fromMiddleDot}) {
            const auto match = re->match(status);
            if (match.hasMatch())
                status.remove(match.capturedStart(), match.capturedLength());
        }
        const QStringView trimmed = trimSet(status, statusSet);
        if (trimmed.isEmpty() || longerThan(trimmed, 40))
            return std::nullopt;
        return trimmed.toString();
    }
    return std::nullopt;
}

} // namespace vantle
