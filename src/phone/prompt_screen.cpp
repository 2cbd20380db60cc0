#include "phone/prompt_screen.h"

#include "discovery/agent_kind_names.h"
#include "phone/find_session.h"
#include "state/capture/screen_capture.h"
#include "state/classifier/agent_screen_state.h"
#include "terminals/terminal_manager.h"
#include "terminals/terminal_screen_reader.h"

#include <QPointer>

#include <span>

namespace vantle {

namespace {

AgentScreenState classify(const QStringList& lines, const QString& kindName) {
    return AgentScreenState::parse(std::span<const QString>(lines.constData(), lines.size()),
                                   kindName);
}

} // namespace

PromptScreen::PromptScreen(const SessionRegistry& registry, TerminalManager& terminals,
                           TerminalScreenReader& reader, ScreenCapture& capture,
                           CmuxAgentScan& cmuxAgents)
    : registry_(registry), terminals_(terminals), reader_(reader), capture_(capture),
      cmuxAgents_(cmuxAgents) {}

QString PromptScreen::agentKindName(const AgentSession& session) const {
    return vantle::agentKindName(session, cmuxAgentLookup(cmuxAgents_));
}

QCoro::Task<std::optional<QStringList>> PromptScreen::screenLinesForPrompt(AgentSession* session) {
    QPointer<PromptScreen> self(this);
    const QUuid id = session->id();
    auto reading = reader_.readScreen(*session);
    std::optional<QStringList> lines = co_await reading;
    if (lines && !lines->isEmpty())
        co_return lines;
    // The session may have been removed while its screen was read.
    std::shared_ptr<AgentSession> registered = self ? findSession(registry_, id) : nullptr;
    if (!registered)
        co_return std::nullopt;
    auto capturing = capture_.readScreenLines(std::move(registered));
    co_return co_await capturing;
}

QCoro::Task<bool> PromptScreen::probeScreenState(AgentSession* session) {
    QPointer<AgentSession> weak(session);
    auto reading = screenLinesForPrompt(session);
    const std::optional<QStringList> lines = co_await reading;
    if (!weak || !lines)
        co_return false;
    co_return classify(*lines, agentKindName(*weak)).kind == AgentScreenState::Kind::needsInput;
}

qint64 PromptScreen::visibleOptionCount(const AgentSession& session) const {
    PTYSession* pty = terminals_.session(session.id());
    if (!pty)
        return 0;
    return classify(pty->screen().rowTexts(), agentKindName(session)).options.size();
}

} // namespace vantle
