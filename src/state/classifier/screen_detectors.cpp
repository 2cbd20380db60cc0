// Detectors that pull single facts out of screen text: menus, permission bars,
// the usage-limit message, the input mode and the running status.
#include "state/classifier/agent_screen_state.h"
#include "state/classifier/screen_text.h"

#include <QVarLengthArray>
#include <algorithm>

namespace vantle {

using namespace screen_text;

namespace {

constexpr QStringView menuLineSet = u" ❯›▶●◉→>│┃|";
constexpr QStringView menuQuestionSet = u" ❯›▶●◉→>│┃|─━╭╮╰╯";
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

struct NumberedView {
    qint64 number;
    QStringView text;
};

std::optional<NumberedView> readNumberedLine(QStringView line) {
    const QStringView trimmed = trimSet(line, menuLineSet);
    if (trimmed.isEmpty())
        return std::nullopt;
    qsizetype delimiter = -1;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed[i];
        if ((c == u'.' || c == u')') && isCharacterBoundary(trimmed, i) &&
            isCharacterBoundary(trimmed, i + 1)) {
            delimiter = i;
            break;
        }
    }
    if (delimiter < 0)
        return std::nullopt;
    const QStringView head = trimWhite(trimmed.first(delimiter));
    if (head.isEmpty() || longerThan(head, 2))
        return std::nullopt;
    const bool negative = head.front() == u'-';
    const bool signedHead = negative || head.front() == u'+';
    const auto value = parseDigits(signedHead ? head.sliced(1) : head);
    if (!value)
        return std::nullopt;
    const QStringView text = trimWhite(trimmed.sliced(delimiter + 1));
    if (text.isEmpty())
        return std::nullopt;
    return NumberedView{negative ? -*value : *value, text};
}

// Longer texts keep their first `kept` characters and an ellipsis.
QString cutToCharacters(const QString& text, qsizetype limit, qsizetype kept) {
    if (!longerThan(text, limit))
        return text;
    return firstCharacters(text, kept).toString() + u'…';
}

QString menuLabel(QStringView text) {
    static const QRegularExpression wideGap = compiledPattern(QStringLiteral("\\s{2,}"));
    static const QRegularExpression keyHint =
        compiledPattern(QStringLiteral("(*ANY)\\s*\\((esc|enter)[^)]*\\)\\s*$"), true);
    QString label = cutToCharacters(text.toString(), 80, 77);
    const auto gap = wideGap.match(label);
    if (gap.hasMatch())
        label.truncate(gap.capturedStart());
    const auto hint = keyHint.match(label);
    if (hint.hasMatch())
        label.remove(hint.capturedStart(), hint.capturedLength());
    return trimWhite(label).toString();
}


} // namespace

std::optional<AgentScreenState::NumberedLine> AgentScreenState::numberedLine(QStringView line) {
    const auto read = readNumberedLine(line);
    if (!read)
        return std::nullopt;
    return NumberedLine{read->number, read->text.toString()};
}

QList<AgentScreenState::Option> AgentScreenState::numberedOptions(ScreenLines lines) {
    // The menu starts at the last line numbered 1: earlier lists above it are history.
    qsizetype start = -1;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const auto read = readNumberedLine(lines[size_t(i)]);
        if (read && read->number == 1)
            start = i;
    }
    QList<Option> options;
    if (start < 0)
        return options;
    qint64 expected = 1;
    for (qsizetype i = start; i < qsizetype(lines.size()); ++i) {
        const auto read = readNumberedLine(lines[size_t(i)]);
        const qint64 number = read ? read->number : -1;
        if (number == expected) {
            options.append(Option{menuLabel(read->text), QString::number(expected)});
            ++expected;
        } else if (number != expected - 1 && number != -1) {
            break;
        }
    }
    return options;
}

std::optional<QString> AgentScreenState::promptQuestion(ScreenLines lines) {
    static const QRegularExpression optionShape = compiledPattern(QStringLiteral("\\b\\d+[.)]\\s"));
    qsizetype lastOne = -1;
    qsizetype firstNumbered = -1;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const auto read = readNumberedLine(lines[size_t(i)]);
        if (!read)
            continue;
        if (firstNumbered < 0)
            firstNumbered = i;
        if (read->number == 1)
            lastOne = i;
    }
    const qsizetype anchor = lastOne >= 0 ? lastOne : firstNumbered;
    if (anchor < 0)
        return std::nullopt;

    QVarLengthArray<QStringView, 10> candidates;
    for (qsizetype i = std::max<qsizetype>(0, anchor - 10); i < anchor; ++i) {
        const QStringView trimmed = trimSet(lines[size_t(i)], menuQuestionSet);
        if (longerThan(trimmed, 2) && !optionShape.match(trimmed).hasMatch())
            candidates.append(trimmed);
    }

    QStringList parts;
    for (QStringView candidate : candidates) {
        if (startsWithCharacters(candidate.toString().toLower(), u"reason:") ||
            startsWithCharacters(candidate, u"$"))
            parts.append(candidate.toString());
    }
    for (qsizetype i = candidates.size() - 1; i >= 0; --i) {
        if (endsWithCharacters(candidates[i], u"?")) {
            parts.append(candidates[i].toString());
            break;
        }
    }
    if (!parts.isEmpty())
        return cutToCharacters(parts.join(u'\n'), 400, 397);
    if (candidates.isEmpty())
        return std::nullopt;
    return candidates.back().toString();
}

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
        if (longerThan(trimmed, 5) &&
            !startsWithCharacters(trimmed.toString().toLower(), u"patterns"))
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
    for (const ModeRow& row : modeTable) {
        if (text.contains(row.phrase))
            return row.mode.toString();
    }
    return std::nullopt;
}

std::optional<QString> AgentScreenState::runningStatus(ScreenLines lines, QStringView glyphs) {
    static const QRegularExpression fromParenthesis = compiledPattern(QStringLiteral("(*ANY)\\s*\\(.*$"));
    static const QRegularExpression fromMiddleDot = compiledPattern(QStringLiteral("(*ANY)\\s*·.*$"));
    for (const QString& line : lines) {
        if (!holdsGlyph(line, glyphs) && !line.toLower().contains(u"esc to interrupt"))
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
