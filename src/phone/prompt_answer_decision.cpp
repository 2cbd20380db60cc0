#include "phone/prompt_answer_decision.h"

namespace vantle {

namespace {

// A whole decimal number, optionally signed, no blanks, within 64 bits.
std::optional<qint64> wholeNumber(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    qsizetype digitsFrom = (text.front() == u'+' || text.front() == u'-') ? 1 : 0;
    if (digitsFrom == text.size())
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i)
        if (text.at(i) < u'0' || text.at(i) > u'9')
            return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

bool onlyBlanks(const QString& text) {
    for (QChar c : text)
        if (c != u' ' && c != u'\t')
            return false;
    return true;
}

} // namespace

PromptAnswerDecision PromptAnswerDecision::parse(const QString& action,
                                                 const std::optional<QString>& replyText,
                                                 bool allowOptionIndex) {
    using K = Kind;
    if (action == QLatin1String("reply"))
        return {K::reply, 0, replyText.value_or(QString())};
    if (onlyBlanks(action))
        return {K::none, 0, {}};
    if (allowOptionIndex) {
        if (const auto number = wholeNumber(action); number && *number >= 1)
            return {K::option, *number, {}};
    }
    if (action == QLatin1String("approve") || action == QLatin1String("approved"))
        return {K::approve, 0, {}};
    if (action == QLatin1String("always") || action == QLatin1String("approved_for_session"))
        return {K::approveForSession, 0, {}};
    if (action == QLatin1String("deny") || action == QLatin1String("denied") ||
        action == QLatin1String("reject") || action == QLatin1String("dismiss"))
        return {K::deny, 0, {}};
    return {K::other, 0, action};
}

} // namespace vantle
