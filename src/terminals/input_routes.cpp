#include "terminals/input_routes.h"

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

QCoro::Task<bool> TextInjector::sendText(QString, const AgentSession&, bool) {
    co_return false;
}

} // namespace vantle
