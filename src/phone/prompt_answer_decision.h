#pragma once

#include <QString>

#include <optional>

namespace vantle {

// A phone's answer to an agent's prompt, parsed.
struct PromptAnswerDecision {
    enum class Kind { option, reply, other, approve, approveForSession, deny, none };

    Kind kind = Kind::none;
    qint64 option = 0; // for `option`, at least 1
    QString text;      // for `reply` and `other`

    // `allowOptionIndex`: a number in `action` picks an option (only for the
    // agents whose prompts are numbered menus).
    static PromptAnswerDecision
    parse(const QString& action, const std::optional<QString>& replyText, bool allowOptionIndex);

    bool operator==(const PromptAnswerDecision&) const = default;
};

} // namespace vantle
