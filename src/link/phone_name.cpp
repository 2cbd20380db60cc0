#include "link/phone_name.h"

#include <algorithm>
#include <utility>

namespace vantle {

namespace {

constexpr char32_t kJoiner = 0x200D;
constexpr char32_t kBlackFlag = 0x1F3F4;
constexpr char32_t kCancelTag = 0xE007F;

bool isTagLetter(char32_t c) {
    return c >= 0xE0020 && c <= 0xE007E;
}

// Marks that finish an emoji without being one: text or emoji style, skin tones.
bool finishesEmoji(char32_t c) {
    return c == 0xFE0E || c == 0xFE0F || (c >= 0x1F3FB && c <= 0x1F3FF);
}

bool printsAsIs(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return false;
    default: return true;
    }
}

// The code point at `i` and how many UTF-16 units it takes; a lone
// surrogate is one unit, and does not print.
std::pair<char32_t, qsizetype> codePointAt(const QString& text, qsizetype i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(c, text[i + 1]), 2};
    return {c.unicode(), 1};
}

} // namespace

QString shownPhoneName(const QString& announced) {
    QString shown;
    shown.reserve(std::min(announced.size(), kShownPhoneNameLength));
    const auto fits = [&](qsizetype units) {
        return shown.size() + units <= kShownPhoneNameLength;
    };
    // The emoji the last characters kept belong to (0 when they are no
    // emoji), and whether the one just kept is a black flag.
    char32_t emoji = 0;
    bool afterBlackFlag = false;
    for (qsizetype i = 0; i < announced.size();) {
        const auto [code, size] = codePointAt(announced, i);
        // Joined emoji (a family, a profession) keep their joiner, which
        // joins only an emoji to the next.
        if (code == kJoiner && QChar::category(emoji) == QChar::Symbol_Other &&
            i + 1 < announced.size()) {
            const auto [next, nextSize] = codePointAt(announced, i + 1);
            if (QChar::category(next) == QChar::Symbol_Other) {
                if (!fits(1 + nextSize))
                    break;
                shown.append(QChar(kJoiner));
                emoji = 0;
                afterBlackFlag = false;
                i += 1;
                continue;
            }
        }
        // A subdivision's flag: a black flag, tag letters and a cancel tag,
        // kept whole or not at all.
        if (isTagLetter(code) && afterBlackFlag) {
            qsizetype end = i;
            while (end < announced.size() && isTagLetter(codePointAt(announced, end).first))
                end += 2;
            if (end < announced.size() && codePointAt(announced, end).first == kCancelTag) {
                end += 2;
                if (!fits(end - i))
                    break;
                shown.append(QStringView(announced).mid(i, end - i));
                emoji = 0;
                afterBlackFlag = false;
                i = end;
                continue;
            }
        }
        if (!fits(printsAsIs(code) ? size : 1))
            break;
        if (printsAsIs(code)) {
            shown.append(QStringView(announced).mid(i, size));
            if (!finishesEmoji(code))
                emoji = code;
            afterBlackFlag = code == kBlackFlag;
        } else {
            shown.append(u'?');
            emoji = 0;
            afterBlackFlag = false;
        }
        i += size;
    }
    return shown;
}

QString quotedPhoneName(const QString& name) {
    QString quoted;
    quoted.reserve(name.size() + 2);
    quoted.append(u'"');
    for (QChar c : name) {
        if (c == u'"' || c == u'\\')
            quoted.append(u'\\');
        quoted.append(c);
    }
    quoted.append(u'"');
    return quoted;
}

} // namespace vantle
