#include "state/classifier/screen_text.h"

#include <QChar>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <bit>
#include <limits>

namespace vantle::screen_text {

namespace {

enum class Break { yes, no, unsure };

bool isHangul(char16_t c) {
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97F) ||
           (c >= 0xAC00 && c <= 0xD7FF);
}

// Characters that may join the one after them into a cluster.
bool mayBindNext(char16_t c) {
    return c == 0x200D || QChar::isSurrogate(c) || isHangul(c) || (c >= 0x0600 && c <= 0x0605) ||
           c == 0x06DD || c == 0x070F || c == 0x0890 || c == 0x0891 || c == 0x08E2 || c == 0x0D4E;
}

// Characters that may extend the one before them.
bool mayExtendPrevious(char16_t c) {
    if (QChar::isSurrogate(c) || isHangul(c))
        return true;
    switch (c) {
    case 0x200C:
    case 0x200D:
    case 0xFF9E:
    case 0xFF9F:
    case 0x0E33:
    case 0x0EB3: return true;
    default: break;
    }
    const auto category = QChar::category(char32_t(c));
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// Most screen text is plain; only unusual neighbours need the full boundary rules.
Break quickBreak(char16_t a, char16_t b) {
    if (a == u'\r' && b == u'\n')
        return Break::no;
    if (QChar::isHighSurrogate(a) && QChar::isLowSurrogate(b))
        return Break::no;
    if (a < 0x300 && b < 0x300)
        return Break::yes;
    if (mayBindNext(a) || mayExtendPrevious(b))
        return Break::unsure;
    return Break::yes;
}

// Boundary tests over one text, falling back to the full rules only when needed.
class Boundaries {
public:
    explicit Boundaries(QStringView s) : s_(s) {}

    bool at(qsizetype pos) {
        if (pos <= 0 || pos >= s_.size())
            return true;
        switch (quickBreak(s_[pos - 1].unicode(), s_[pos].unicode())) {
        case Break::yes: return true;
        case Break::no: return false;
        case Break::unsure: break;
        }
        if (!finder_)
            finder_.emplace(QTextBoundaryFinder::Grapheme, s_.data(), s_.size());
        finder_->setPosition(pos);
        return finder_->isAtBoundary();
    }

private:
    QStringView s_;
    std::optional<QTextBoundaryFinder> finder_;
};

} // namespace

bool isWhite(char16_t c) {
    if (c == u' ' || c == u'\t')
        return true;
    if (c < 0x80)
        return false;
    return QChar::category(char32_t(c)) == QChar::Separator_Space;
}

QStringView trimWhite(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isWhite(s[begin].unicode()))
        ++begin;
    while (end > begin && isWhite(s[end - 1].unicode()))
        --end;
    return s.sliced(begin, end - begin);
}

namespace {

bool inSet(char16_t c, QStringView set) {
    for (QChar member : set) {
        if (member.unicode() == c)
            return true;
    }
    return false;
}

} // namespace

QStringView trimSet(QStringView s, QStringView set) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && inSet(s[begin].unicode(), set))
        ++begin;
    while (end > begin && inSet(s[end - 1].unicode(), set))
        --end;
    return s.sliced(begin, end - begin);
}

bool isBlank(QStringView s) {
    return trimWhite(s).isEmpty();
}

bool isCharacterBoundary(QStringView s, qsizetype pos) {
    return Boundaries(s).at(pos);
}

qsizetype characterCount(QStringView s) {
    if (s.isEmpty())
        return 0;
    Boundaries boundaries(s);
    qsizetype count = 1;
    for (qsizetype i = 1; i < s.size(); ++i) {
        if (boundaries.at(i))
            ++count;
    }
    return count;
}

bool longerThan(QStringView s, qsizetype n) {
    // A character is at least one code unit.
    if (s.size() <= n)
        return false;
    if (n < 0)
        return true;
    return firstCharacters(s, n).size() < s.size();
}

QStringView firstCharacters(QStringView s, qsizetype n) {
    if (n <= 0)
        return s.first(0);
    Boundaries boundaries(s);
    qsizetype count = 1;
    for (qsizetype i = 1; i < s.size(); ++i) {
        if (boundaries.at(i) && ++count > n)
            return s.first(i);
    }
    return s;
}

qsizetype characterPosition(QStringView s, qsizetype pos) {
    Boundaries boundaries(s);
    qsizetype count = 0;
    for (qsizetype i = 1; i <= pos && i <= s.size(); ++i) {
        if (boundaries.at(i))
            ++count;
    }
    return count;
}

bool startsWithCharacters(QStringView s, QStringView prefix) {
    return s.startsWith(prefix) && isCharacterBoundary(s, prefix.size());
}

bool endsWithCharacters(QStringView s, QStringView suffix) {
    return s.endsWith(suffix) && isCharacterBoundary(s, s.size() - suffix.size());
}

bool lowerStartsWith(QStringView s, QStringView prefix) {
    const qsizetype common = std::min(s.size(), prefix.size());
    for (qsizetype i = 0; i < common; ++i) {
        char16_t c = s[i].unicode();
        if (c >= 0x80)
            return startsWithCharacters(s.toString().toLower(), prefix);
        if (c >= u'A' && c <= u'Z')
            c += u'a' - u'A';
        if (c != prefix[i].unicode())
            return false;
    }
    return s.size() >= prefix.size() && isCharacterBoundary(s, prefix.size());
}

bool containsFromRare(QStringView text, QStringView needle) {
    if (needle.isEmpty())
        return true;
    const QChar first = needle.front();
    const QStringView rest = needle.sliced(1);
    for (qsizetype at = text.indexOf(first); at >= 0 && at + needle.size() <= text.size();
         at = text.indexOf(first, at + 1)) {
        if (text.sliced(at + 1, rest.size()) == rest)
            return true;
    }
    return false;
}

bool holdsGlyph(QStringView line, QStringView glyphs) {
    char16_t lowest = 0xFFFF;
    for (QChar g : glyphs)
        lowest = std::min(lowest, g.unicode());
    std::optional<Boundaries> boundaries;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        if (c < lowest || !inSet(c, glyphs))
            continue;
        if (!boundaries)
            boundaries.emplace(line);
        if (boundaries->at(i) && boundaries->at(i + 1))
            return true;
    }
    return false;
}

// Whether a phrase starts at `text`, with `left` code units from there to the end.
bool PhraseSet::startsAt(const char16_t* text, qsizetype left) const {
    const char16_t c = text[0];
    quint64 candidates = c < 128 ? asciiFirst_[c] : otherFirst_;
    while (candidates) {
        const int index = std::countr_zero(candidates);
        candidates &= candidates - 1;
        const QStringView phrase = phrases_[size_t(index)];
        const qsizetype length = phrase.size();
        if (length > left)
            continue;
        // Most candidates fail on their second character; compare inline.
        const char16_t* p = phrase.utf16();
        qsizetype k = 0;
        while (k < length && text[k] == p[k])
            ++k;
        if (k == length)
            return true;
    }
    return false;
}

bool PhraseSet::foundIn(QStringView text) const {
    const char16_t* data = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = step_ - 1; i < size; i += step_) {
        if (!pairMarked(data[i], i + 1 < size ? data[i + 1] : 0))
            continue;
        for (qsizetype start = std::max<qsizetype>(0, i - step_ + 1); start <= i; ++start) {
            if (startsAt(data + start, size - start))
                return true;
        }
    }
    return false;
}

bool containsAny(QStringView text, const PhraseSet& phrases) {
    return phrases.foundIn(text);
}

bool containsAny(QStringView text, std::span<const QStringView> phrases) {
    if (phrases.size() > 64) {
        return std::any_of(phrases.begin(), phrases.end(),
                           [&](QStringView phrase) { return text.contains(phrase); });
    }
    return PhraseSet(phrases).foundIn(text);
}

std::optional<qint64> parseDigits(QStringView s) {
    if (s.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar ch : s) {
        const char16_t c = ch.unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

QRegularExpression compiledPattern(const QString& pattern, bool caseInsensitive) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(pattern, options);
    re.optimize();
    return re;
}

} // namespace vantle::screen_text
