#include "terminals/cmux/cmux_input.h"

#include "terminals/cmux/cmux_socket.h"

namespace vantle {

QCoro::Task<QString> CmuxClientInput::readText(QString surface, int lines) {
    const std::optional<QString> text = co_await client_.readText(surface, lines);
    co_return text.value_or(QString());
}

QCoro::Task<bool> CmuxClientInput::submit(QString surface, QString text) {
    co_return co_await client_.submit(surface, text);
}

QCoro::Task<bool> CmuxClientInput::sendText(QString surface, QString text) {
    co_return co_await client_.sendText(surface, text);
}

QCoro::Task<bool> CmuxClientInput::sendKey(QString surface, QString key) {
    co_return co_await client_.sendKey(surface, key);
}

} // namespace vantle
