#include "terminals/prompt_option_selection.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "runtime/clock.h"
#include "terminals/key_texts.h"

#include <QPointer>
#include <QRegularExpression>

namespace vantle {

namespace {

const QString kCursorGlyphs = QStringLiteral("\u276F\u203A\u25B6\u25CF\u25C9\u2192");
// No prompt lists this many options: a number that far away is refused
// rather than pressed for minutes.
constexpr qint64 kMostPresses = 1000;

} // namespace

PromptOptionSelection::PromptOptionSelection(ScreenLines screen, PressKey press, TypeText type,
                                             WriteBytes write, KindName kindName)
    : screen_(std::move(screen)), press_(std::move(press)), type_(std::move(type)),
      write_(std::move(write)), kindName_(std::move(kindName)) {}

OptionAnswer PromptOptionSelection::optionAnswerOf(const QString& kindName) {
    const AgentKindRow* row = agentRowTakenFor(agentKindFromRaw(kindName));
    return row ? row->optionAnswer : OptionAnswer::byLabel;
}

std::optional<qint64> PromptOptionSelection::highlightedOption(const QStringList& lines) {
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString& line = lines.at(i);
        const bool marked = std::any_of(kCursorGlyphs.cbegin(), kCursorGlyphs.cend(),
                                        [&](QChar glyph) { return line.contains(glyph); });
        if (!marked)
            continue;
        const auto match = digits.match(line);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const qint64 number = match.captured().toLongLong(&ok, 10);
        if (ok)
            return number;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<qint64>>
PromptOptionSelection::highlightedOptionNumber(AgentSession* session) {
    auto reading = screen_(session);
    const std::optional<QStringList> lines = co_await reading;
    if (!lines)
        co_return std::nullopt;
    co_return highlightedOption(*lines);
}

QCoro::Task<bool> PromptOptionSelection::press(QPointer<AgentSession> session, QString key,
                                               int waitMs) {
    if (!session)
        co_return false;
    auto pressing = press_(key, session.data());
    co_await pressing;
    // An interrupted wait ends early; the sequence goes on all the same.
    co_await Clock::current().sleep(Duration(waitMs));
    co_return true;
}

QCoro::Task<void> PromptOptionSelection::selectPromptOption(AgentSession* session, qint64 index) {
    QPointer<AgentSession> weak(session);
    auto finding = highlightedOptionNumber(session);
    const std::optional<qint64> current = co_await finding;
    if (!weak)
        co_return;

    if (current && *current >= 1) {
        qint64 delta = 0;
        if (__builtin_sub_overflow(index, *current, &delta) || delta > kMostPresses ||
            delta < -kMostPresses)
            co_return;
        const QString& key = delta > 0 ? KeyTexts::down : KeyTexts::up;
        const qint64 presses = delta < 0 ? -delta : delta;
        for (qint64 i = 0; i < presses; ++i) {
            if (!co_await press(weak, key, kArrowStepMs))
                co_return;
        }
    } else if (optionAnswerOf(kindName_(*weak)) == OptionAnswer::byNumberOrTyped) {
        const QString text = QString::number(index) + QLatin1Char('\n');
        auto typing = type_(weak.data(), text);
        if (co_await typing || !weak)
            co_return;
        auto writing = write_(weak.data(), text.toUtf8());
        co_await writing;
        co_return;
    } else {
        if (index > kMostPresses)
            co_return;
        for (int i = 0; i < kResetPresses; ++i) {
            if (!co_await press(weak, KeyTexts::up, kResetStepMs))
                co_return;
        }
        for (qint64 i = 1; i < index; ++i) {
            if (!co_await press(weak, KeyTexts::down, kArrowStepMs))
                co_return;
        }
    }
    co_await Clock::current().sleep(Duration(kSettleMs));
    if (!weak)
        co_return;
    auto confirming = press_(KeyTexts::enter, weak.data());
    co_await confirming;
}

} // namespace vantle
