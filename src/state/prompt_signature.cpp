#include "state/prompt_signature.h"

#include "discovery/text_trim.h"

#include <algorithm>

namespace vantle {

namespace {

// Compares by Unicode scalar values (UTF-16 order differs above U+FFFF).
bool scalarLess(const QString& a, const QString& b) {
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace

QStringList promptActions(const QList<AgentScreenState::Option>& options) {
    QStringList actions;
    actions.reserve(options.size());
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QString& send = options[i].send;
        if (send.isEmpty()) {
            actions.append(QString::number(i + 1));
            continue;
        }
        const QString trimmed = trimLineBreaks(send);
        actions.append(trimmed.isEmpty() ? QStringLiteral("reply") : trimmed);
    }
    return actions;
}

QList<WirePromptOption> promptWireOptions(const QList<AgentScreenState::Option>& options) {
    const QStringList actions = promptActions(options);
    QList<WirePromptOption> wire;
    wire.reserve(options.size());
    for (qsizetype i = 0; i < options.size(); ++i)
        wire.append(WirePromptOption{options[i].label, actions[i]});
    return wire;
}

QString promptSignature(const QStringList& actions) {
    QStringList trimmed;
    trimmed.reserve(actions.size());
    for (const QString& action : actions)
        trimmed.append(trimLineBreaks(action));
    std::sort(trimmed.begin(), trimmed.end(), scalarLess);
    return trimmed.join(u'|');
}

} // namespace vantle
