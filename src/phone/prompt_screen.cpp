#include "phone/prompt_screen.h"

#include "discovery/agent_kind_names.h"
#include "phone/find_session.h"
#include "platform/clock.h"
#include "state/classifier/agent_screen_state.h"
#include "terminals/output_forwarding.h"
#include "terminals/terminal_manager.h"
#include "terminals/terminal_screen_reader.h"

#include <QPointer>

#include <span>

namespace vantle {

namespace {

// How long a freshly attached terminal is given to draw its screen.
constexpr Duration kAttachSettle{350};

AgentScreenState classify(const QStringList& lines, const QString& kindName) {
    return AgentScreenState::parse(std::span<const QString>(lines.constData(), lines.size()),
                                   kindName);
}

} // namespace

PromptScreen::PromptScreen(const SessionRegistry& registry, TerminalManager& terminals,
                           TerminalScreenReader& reader, OutputForwarding& forwarding)
    : registry_(registry), terminals_(terminals), reader_(reader), forwarding_(forwarding) {}

QCoro::Task<QStringList> PromptScreen::readScreenLines(AgentSession* session, bool settle) {
    QPointer<PromptScreen> self(this);
    const QUuid id = session->id();
    if (PTYSession* pty = terminals_.session(id)) {
        QStringList lines = pty->screen().rowTexts();
        if (!lines.join(QString()).trimmed().isEmpty())
            co_return lines;
    }
    // A session removed while its screen was read gets no terminal again.
    if (!isRegistered(registry_, *session))
        co_return {};
    auto attaching = terminals_.ensureSession(*session, forwarding_.outputForwarder());
    co_await attaching;
    if (!self)
        co_return {};
    if (settle) {
        auto settling = Clock::current().sleep(kAttachSettle);
        co_await settling;
        if (!self)
            co_return {};
    }
    PTYSession* pty = terminals_.session(id);
    if (!pty)
        co_return {};
    co_return pty->screen().rowTexts();
}

QCoro::Task<std::optional<QStringList>> PromptScreen::screenLinesForPrompt(AgentSession* session) {
    QPointer<AgentSession> weak(session);
    QPointer<PromptScreen> self(this);
    auto reading = reader_.readScreen(*session);
    std::optional<QStringList> lines = co_await reading;
    if (lines && !lines->isEmpty())
        co_return lines;
    if (!weak || !self)
        co_return std::nullopt;
    auto headless = readScreenLines(weak.data(), false);
    const QStringList rows = co_await headless;
    if (rows.join(QString()).trimmed().isEmpty())
        co_return std::nullopt;
    co_return rows;
}

QCoro::Task<bool> PromptScreen::probeScreenState(AgentSession* session) {
    QPointer<AgentSession> weak(session);
    QPointer<PromptScreen> self(this);
    auto asking = reader_.readScreen(*session);
    std::optional<QStringList> read = co_await asking;
    QStringList lines = read.value_or(QStringList());
    if (lines.isEmpty() && weak && self) {
        auto reading = readScreenLines(weak.data(), true);
        lines = co_await reading;
    }
    if (!weak || lines.join(QString()).trimmed().isEmpty())
        co_return false;
    co_return classify(lines, agentKindName(*weak)).kind == AgentScreenState::Kind::needsInput;
}

qint64 PromptScreen::visibleOptionCount(const AgentSession& session) const {
    PTYSession* pty = terminals_.session(session.id());
    if (!pty)
        return 0;
    return classify(pty->screen().rowTexts(), agentKindName(session)).options.size();
}

} // namespace vantle
