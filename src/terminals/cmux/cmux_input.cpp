#include "terminals/cmux/cmux_input.h"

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
