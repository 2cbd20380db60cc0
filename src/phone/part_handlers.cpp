#include "phone/part_handlers.h"

#include "phone/outbox.h"
#include "phone/payload.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_phone_requests.h"
#include "services/ardenta_controller.h"
#include "transcripts/chat_tailers.h"
#include "transcripts/transcript_readers.h"

#include <QPointer>

namespace vantle {

PartHandlers::PartHandlers(Parts parts, Outbox& outbox)
    : parts_(std::move(parts)), outbox_(outbox) {}

QList<PhoneRoute> PartHandlers::routes() {
    return {
        {QString(WireType::chatRequest),
         [this](WireEnvelope e, QUuid id) { return handleChatRequest(std::move(e), id); }},
        {QString(WireType::searchRequest),
         [this](WireEnvelope e, QUuid id) { return handleSearchRequest(std::move(e), id); }},
        {QString(WireType::slashCommandsReq),
         [this](WireEnvelope e, QUuid id) { return handleSlashCommandsRequest(std::move(e), id); }},
        {QString(WireType::ardentaSet),
         [this](WireEnvelope e, QUuid) { return handleArdentaCommand(std::move(e)); }},
    };
}

QCoro::Task<void> PartHandlers::handleChatRequest(WireEnvelope envelope, QUuid clientID) {
    auto request = decodePayload<WireChatRequest>(envelope);
    if (!request)
        co_return;
    auto requesting = parts_.chatTailers.chatRequest(std::move(request).value(), clientID);
    co_await requesting;
}

QCoro::Task<void> PartHandlers::handleSearchRequest(WireEnvelope envelope, QUuid clientID) {
    auto request = decodePayload<WireSearchRequest>(envelope);
    if (!request)
        co_return;
    QPointer<PartHandlers> self(this);
    const std::shared_ptr<TranscriptReaders> readers = parts_.transcriptReaders;
    auto searching = readers->search(std::move(request).value());
    const std::optional<WireSearchResults> results = co_await searching;
    if (!self || !results)
        co_return;
    outbox_.send(QString(WireType::searchResults), *results, clientID);
}

QCoro::Task<void> PartHandlers::handleSlashCommandsRequest(WireEnvelope envelope, QUuid clientID) {
    auto request = decodePayload<WireSlashCommandsRequest>(envelope);
    if (!request)
        co_return;
    QPointer<PartHandlers> self(this);
    const std::shared_ptr<TranscriptReaders> readers = parts_.transcriptReaders;
    auto listing = readers->slashCommands(std::move(request).value());
    const std::optional<WireSlashCommandsList> list = co_await listing;
    if (!self || !list)
        co_return;
    outbox_.send(QString(WireType::slashCommandsList), *list, clientID);
}

QCoro::Task<void> PartHandlers::handleArdentaCommand(WireEnvelope envelope) {
    const auto command = decodePayload<WireArdentaCommand>(envelope);
    if (!command)
        co_return;
    const std::shared_ptr<ArdentaController> ardenta = parts_.ardenta;
    if (!command->enabled) {
        auto disabling = ardenta->disable();
        co_await disabling;
        co_return;
    }
    // Any other text counts as indefinite.
    ArdentaController::Mode mode = ArdentaController::Mode::indefinite;
    if (command->mode == QLatin1String("off"))
        mode = ArdentaController::Mode::off;
    else if (command->mode == QLatin1String("timed"))
        mode = ArdentaController::Mode::timed;
    std::optional<double> duration;
    if (command->durationSeconds)
        duration = double(*command->durationSeconds);
    auto enabling = ardenta->enable(mode, duration, command->keepDisplayAwake);
    co_await enabling;
}

} // namespace vantle
