#pragma once

#include "phone/phone_route.h"

#include <QObject>

#include <memory>

namespace vantle {

class ArdentaController;
class ChatTailers;
class Outbox;
class TranscriptReaders;

// The phone's requests answered by parts that may still be null
// implementations: chat, search, slash commands and keep-awake.
class PartHandlers : public QObject, public PhoneHandlers {
public:
    struct Parts {
        ChatTailers& chatTailers;
        std::shared_ptr<TranscriptReaders> transcriptReaders;
        std::shared_ptr<ArdentaController> ardenta;
    };
    PartHandlers(Parts parts, Outbox& outbox);

    QList<PhoneRoute> routes() override;

private:
    QCoro::Task<void> handleChatRequest(WireEnvelope envelope, QUuid clientID);
    QCoro::Task<void> handleSearchRequest(WireEnvelope envelope, QUuid clientID);
    QCoro::Task<void> handleSlashCommandsRequest(WireEnvelope envelope, QUuid clientID);
    QCoro::Task<void> handleArdentaCommand(WireEnvelope envelope);

    Parts parts_;
    Outbox& outbox_;
};

} // namespace vantle
