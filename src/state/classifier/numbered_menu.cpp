// Numbered menus: their options and the question shown above them.
#include "state/classifier/numbered_menu.h"

#include "state/classifier/screen_text.h"

namespace vantle {

using namespace screen_text;

namespace {

constexpr QStringView menuLineSet = u" ❯›▶●◉→>│┃|";
constexpr QStringView menuQuestionSet = u" ❯›▶●◉→>│┃|─━╭╮╰╯";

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
    if (label.contains(u'(')) {
        const auto hint = keyHint.match(label);
        if (hint.hasMatch())
            label.remove(hint.capturedStart(), hint.capturedLength());
    }
    return trimWhite(label).toString();
}

} // namespace

bool numbered_menu::hasOptionShape(QStringView text) {
    static const QRegularExpression shape = compiledPattern(QStringLiteral("\\b\\d+[.)]\\s"));
    // The pattern needs a digit right before "." or ")"; most lines have none,
    // and a match costs allocations.
    bool digitThenDelimiter = false;
    for (qsizetype i = 0; i + 1 < text.size() && !digitThenDelimiter; ++i)
        digitThenDelimiter = (text[i + 1] == u'.' || text[i + 1] == u')') && text[i].isDigit();
    return digitThenDelimiter && shape.match(text).hasMatch();
}

std::optional<numbered_menu::Entry> numbered_menu::readLine(QStringView line) {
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
    return Entry{negative ? -*value : *value, text};
}

numbered_menu::Reads numbered_menu::readLines(ScreenLines lines) {
    Reads reads;
    reads.reserve(qsizetype(lines.size()));
    for (const QString& line : lines)
        reads.append(readLine(line));
    return reads;
}

QList<AgentScreenState::Option> numbered_menu::options(const Reads& reads) {
    // The menu starts at the last line numbered 1: earlier lists above it are history.
    qsizetype start = -1;
    for (qsizetype i = 0; i < reads.size(); ++i) {
        if (reads[i] && reads[i]->number == 1)
            start = i;
    }
    QList<AgentScreenState::Option> options;
    if (start < 0)
        return options;
    qint64 expected = 1;
    for (qsizetype i = start; i < reads.size(); ++i) {
        const qint64 number = reads[i] ? reads[i]->number : -1;
        if (number == expected) {
            options.append({menuLabel(reads[i]->text), QString::number(expected)});
            ++expected;
        } else if (number != expected - 1 && number != -1) {
            break;
        }
    }
    return options;
}

std::optional<QString> numbered_menu::question(ScreenLines lines, const Reads& reads) {
    qsizetype lastOne = -1;
    qsizetype firstNumbered = -1;
    for (qsizetype i = 0; i < reads.size(); ++i) {
        if (!reads[i])
            continue;
        if (firstNumbered < 0)
            firstNumbered = i;
        if (reads[i]->number == 1)
            lastOne = i;
    }
    const qsizetype anchor = lastOne >= 0 ? lastOne : firstNumbered;
    if (anchor < 0)
        return std::nullopt;

    QVarLengthArray<QStringView, 10> candidates;
    for (qsizetype i = std::max<qsizetype>(0, anchor - 10); i < anchor; ++i) {
        const QStringView trimmed = trimSet(lines[size_t(i)], menuQuestionSet);
        if (longerThan(trimmed, 2) && !hasOptionShape(trimmed))
            candidates.append(trimmed);
    }

    QStringList parts;
    for (QStringView candidate : candidates) {
        if (lowerStartsWith(candidate, u"reason:") || startsWithCharacters(candidate, u"$"))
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

std::optional<AgentScreenState::NumberedLine> AgentScreenState::numberedLine(QStringView line) {
    const auto read = numbered_menu::readLine(line);
    if (!read)
        return std::nullopt;
    return NumberedLine{read->number, read->text.toString()};
}

QList<AgentScreenState::Option> AgentScreenState::numberedOptions(ScreenLines lines) {
    return numbered_menu::options(numbered_menu::readLines(lines));
}

std::optional<QString> AgentScreenState::promptQuestion(ScreenLines lines) {
    return numbered_menu::question(lines, numbered_menu::readLines(lines));
}

} // namespace vantle
