#pragma once

#include "discovery/agent_kind.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vantle {

class AgentSession;

// Chooses a numbered option of an agent's prompt in its terminal: finds the
// highlighted option on the screen, moves the highlight with arrow keys and
// presses Enter once at the end. Without a visible highlight it types the
// number (agents that take it) or counts down from the top of the list.
// Every wait is on the clock. Main thread.
class PromptOptionSelection {
public:
    // The session's screen lines (the screen reader's, else the PTY
    // session's headless screen); absent when neither has any.
    using ScreenLines = std::function<QCoro::Task<std::optional<QStringList>>(AgentSession*)>;
    // Presses one navigation key (Up, Down, Enter) in the session's terminal.
    using PressKey = std::function<QCoro::Task<void>(QString key, AgentSession*)>;
    // Types a text through the session's input chain without submitting it;
    // false when no route took it.
    using TypeText = std::function<QCoro::Task<bool>(AgentSession*, QString text)>;
    // The last resort: bytes through the session's own PTY session.
    using WriteBytes = std::function<QCoro::Task<void>(AgentSession*, QByteArray bytes)>;
    using KindName = std::function<QString(const AgentSession&)>;

    static constexpr int kArrowStepMs = 40;
    static constexpr int kResetStepMs = 25;
    static constexpr int kResetPresses = 12;
    static constexpr int kSettleMs = 60;

    PromptOptionSelection(ScreenLines screen, PressKey press, TypeText type, WriteBytes write,
                          KindName kindName);

    // How the kind's prompts take an answer, as its row says.
    static OptionAnswer optionAnswerOf(const QString& kindName);

    // The number on the bottom-most line that holds a cursor glyph and a number.
    static std::optional<qint64> highlightedOption(const QStringList& lines);
    QCoro::Task<std::optional<qint64>> highlightedOptionNumber(AgentSession* session);

    QCoro::Task<void> selectPromptOption(AgentSession* session, qint64 index);

private:
    QCoro::Task<bool> press(QPointer<AgentSession> session, QString key, int waitMs);

    ScreenLines screen_;
    PressKey press_;
    TypeText type_;
    WriteBytes write_;
    KindName kindName_;
};

} // namespace vantle
