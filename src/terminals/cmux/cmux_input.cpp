#include "terminals/cmux/cmux_input.h"

#include "terminals/cmux/cmux_socket.h"

namespace vantle {

QCoro::Task<QString> CmuxInput::readText(QString, int) {
    co_return QString();
}
QCoro::Task<bool> CmuxInput::submit(QString, QString) {
    co_return false;
}
QCoro::Task<bool> CmuxInput::sendText(QString, QString) {
    co_return false;
}
QCoro::Task<bool> CmuxInput::sendKey(QString, QString) {
    co_return false;
}

CmuxInput& CmuxInput::of(const HostClients& clients) {
    static CmuxInput none; // stateless, so shared
    CmuxInput* found = clients.find<CmuxInput>();
    return found ? *found : none;
}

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

QString cmuxKeyName(KeyTexts::Key key) {
    using Key = KeyTexts::Key;
    switch (key) {
    case Key::enter: return QStringLiteral("enter");
    case Key::tab: return QStringLiteral("tab");
    case Key::shiftTab: return QStringLiteral("shift-tab");
    case Key::up: return QStringLiteral("up");
    case Key::down: return QStringLiteral("down");
    case Key::escape: return QStringLiteral("escape");
    case Key::ctrlC: return QStringLiteral("ctrl-c");
    case Key::ctrlU: return QStringLiteral("ctrl-u");
    case Key::shiftEnter: return QStringLiteral("shift-enter");
    }
    return QStringLiteral("enter");
}

} // namespace vantle
