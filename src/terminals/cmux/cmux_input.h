#pragma once

#include "terminals/input_routes.h"
#include "terminals/key_texts.h"

namespace vantle {

class CmuxClient;

// The cmux routes through the cmux control-socket client. Each operation
// reports false when cmux cannot be reached or refuses the request.
class CmuxClientInput final : public CmuxInput {
public:
    explicit CmuxClientInput(CmuxClient& client) : client_(client) {}

    QCoro::Task<QString> readText(QString surface, int lines) override;
    QCoro::Task<bool> submit(QString surface, QString text) override;
    QCoro::Task<bool> sendText(QString surface, QString text) override;
    QCoro::Task<bool> sendKey(QString surface, QString key) override;

private:
    CmuxClient& client_;
};

// The key's name for cmux's surface.send_key ("enter", "shift-tab", "ctrl-c", ...).
QString cmuxKeyName(KeyTexts::Key key);

} // namespace vantle
