#include "state/hooks/hook_event_text.h"

#include <algorithm>

namespace vantle::HookEventText {

QString withoutControls(const QString& text, bool keepLayout) {
    QString clean;
    clean.reserve(text.size());
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control && !(keepLayout && (c == u'\n' || c == u'\t')))
            continue;
        clean.append(c);
    }
    return clean;
}

QString capped(const QString& text, qsizetype limit) {
    if (text.size() <= limit)
        return text;
    qsizetype end = limit;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

bool isScriptAction(const QString& action) {
    if (action == QLatin1String("approve") || action == QLatin1String("dismiss"))
        return true;
    // A choice number: the script counts choices from 1.
    if (action.isEmpty() || action.size() > 3 || action.at(0) == u'0')
        return false;
    return std::all_of(action.begin(), action.end(),
                       [](QChar c) { return c >= u'0' && c <= u'9'; });
}

namespace {

QString field(const QString& text, qsizetype limit) {
    return capped(withoutControls(text, false), limit);
}

std::optional<QString> field(const std::optional<QString>& text, qsizetype limit,
                             bool keepLayout = false) {
    if (!text)
        return std::nullopt;
    return capped(withoutControls(*text, keepLayout), limit);
}

} // namespace

HookEvent sanitized(HookEvent event) {
    event.eventID = field(event.eventID, kMaxField);
    event.claudeSessionID = field(event.claudeSessionID, kMaxField);
    event.cwd = field(event.cwd, kMaxPath);
    event.tty = field(event.tty, kMaxField);
    event.eventType = field(event.eventType, kMaxField);
    event.question = field(event.question, kMaxQuestion, true);
    event.toolName = field(event.toolName, kMaxField);
    QList<HookEvent::Option> options;
    for (const HookEvent::Option& option : event.options) {
        if (options.size() == kMaxOptions)
            break;
        if (!isScriptAction(option.action))
            continue;
        options.append({field(option.label, kMaxLabel), option.action});
    }
    event.options = std::move(options);
    if (event.errorDetails) {
        event.errorDetails->reason = field(event.errorDetails->reason, kMaxQuestion);
        event.errorDetails->recoveryAction = field(event.errorDetails->recoveryAction, kMaxField);
    }
    return event;
}

} // namespace vantle::HookEventText
