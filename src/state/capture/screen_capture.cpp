#include "state/capture/screen_capture.h"

#include "discovery/agent_session.h"
#include "discovery/host_traits.h"
#include "discovery/text_trim.h"
#include "terminals/headless_screen.h"
#include "terminals/terminal_manager.h"
#include "terminals/terminal_screen_reader.h"

#include <span>

namespace vantle {

std::optional<QStringList> ScreenCapture::visibleLines(const HeadlessScreen& screen) {
    QStringList lines;
    for (QString text : screen.rowTexts()) {
        for (QChar& c : text) {
            if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
                c = u' ';
        }
        text = trimBlanks(text);
        if (!text.isEmpty())
            lines.append(text);
    }
    if (lines.isEmpty())
        return std::nullopt;
    return lines;
}

QCoro::Task<void> ScreenCapture::ensurePTYSession(SessionPtr session) {
    // A PTY session made for a session already removed would never be stopped.
    if (!context_.registered(session))
        co_return;
    auto ensuring = context_.terminals().ensureSession(*session, context_.outputForwarder());
    co_await ensuring;
}

QCoro::Task<std::optional<QStringList>> ScreenCapture::readScreenLines(SessionPtr session) {
    if (!mirrorsScreen(session->host()))
        co_return std::nullopt;
    const LifeGuard::Watch self = alive_.watch();
    auto ensuring = ensurePTYSession(session);
    co_await ensuring;
    // Every read waits, so output that is still arriving gets onto the screen;
    // an interrupted wait only shortens that.
    auto settling = Clock::current().sleep(kSettle);
    co_await settling;
    if (!self.alive() || !context_.alive())
        co_return std::nullopt;
    PTYSession* pty = context_.terminals().session(session->id());
    if (!pty)
        co_return std::nullopt;
    pty->syncScreenSize();
    co_return visibleLines(pty->screen());
}

QCoro::Task<std::optional<AgentScreenState>>
ScreenCapture::screenState(SessionPtr session, std::optional<QString> kindName) {
    if (!context_.alive())
        co_return std::nullopt;
    const LifeGuard::Watch self = alive_.watch();
    auto reading = context_.screenReader().readScreen(*session);
    std::optional<QStringList> lines = co_await reading;
    if (!self.alive() || !context_.alive())
        co_return std::nullopt;
    if (!lines) {
        auto capturing = readScreenLines(session);
        lines = co_await capturing;
        if (!self.alive())
            co_return std::nullopt;
    }
    if (!lines)
        co_return std::nullopt;
    co_return AgentScreenState::parse(std::span<const QString>(lines->constData(), lines->size()),
                                      kindName);
}

} // namespace vantle
