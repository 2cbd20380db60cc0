#include "terminals/unhosted/unhosted_host.h"

#include "discovery/process_scanner.h"

namespace vantle {

QCoro::Task<bool> UnhostedHost::sendText(const InputTools& tools, Session session, QString text,
                                         bool submit) const {
    auto sending = applicationTab().sendText(tools, std::move(session), std::move(text), submit);
    co_return co_await sending;
}

QCoro::Task<bool> UnhostedHost::sendRaw(const InputTools& tools, Session session,
                                        QByteArray bytes) const {
    auto sending = applicationTab().sendRaw(tools, std::move(session), std::move(bytes));
    co_return co_await sending;
}

bool UnhostedHost::screenReadable(const ScreenTarget& target) const {
    return applicationTab().screenReadable(target);
}

QCoro::Task<std::optional<QStringList>> UnhostedHost::readScreen(ScreenTools tools,
                                                                 ScreenTarget target) const {
    // The tab of the terminal its process has now, when discovery named none.
    if (target.tty.isEmpty())
        target.tty = ProcessScanner::ttyName(target.pid);
    if (target.tty.isEmpty())
        co_return std::nullopt;
    auto reading = applicationTab().readScreen(std::move(tools), std::move(target));
    co_return co_await reading;
}

const TerminalHostDriver& unhostedHost() {
    static const UnhostedHost host;
    return host;
}

} // namespace vantle
