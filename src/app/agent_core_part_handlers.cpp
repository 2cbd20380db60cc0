// Phone commands answered by parts that may still be null implementations.
#include "app/agent_core.h"

#include "protocol/wire_message_types.h"
#include "protocol/wire_phone_requests.h"

namespace vantle {

QCoro::Task<void> AgentCore::handleChatRequest(WireEnvelope envelope, QUuid clientID) {
    auto request = wireJSONDecoder.decode<WireChatRequest>(envelope.payload);
    if (!request)
        co_return;
    auto requesting = chatTailers_->chatRequest(std::move(request).value(), clientID);
    co_await requesting;
}

QCoro::Task<void> AgentCore::handleSearchRequest(WireEnvelope envelope, QUuid clientID) {
    auto request = wireJSONDecoder.decode<WireSearchRequest>(envelope.payload);
    if (!request)
        co_return;
    QPointer<AgentCore> self(this);
    const std::shared_ptr<TranscriptReaders> readers = transcriptReaders_;
    auto searching = readers->search(std::move(request).value());
    const std::optional<WireSearchResults> results = co_await searching;
    if (!self || !results)
        co_return;
    auto sending = send(QString(WireType::searchResults), *results, clientID);
    co_await sending;
}

QCoro::Task<void> AgentCore::handleSlashCommandsRequest(WireEnvelope envelope, QUuid clientID) {
    auto request = wireJSONDecoder.decode<WireSlashCommandsRequest>(envelope.payload);
    if (!request)
        co_return;
    QPointer<AgentCore> self(this);
    const std::shared_ptr<TranscriptReaders> readers = transcriptReaders_;
    auto listing = readers->slashCommands(std::move(request).value());
    const std::optional<WireSlashCommandsList> list = co_await listing;
    if (!self || !list)
        co_return;
    auto sending = send(QString(WireType::slashCommandsList), *list, clientID);
    co_await sending;
}

QCoro::Task<void> AgentCore::handleArdentaCommand(WireEnvelope envelope) {
    const auto command = wireJSONDecoder.decode<WireArdentaCommand>(envelope.payload);
    if (!command)
        co_return;
    const std::shared_ptr<ArdentaController> ardenta = ardenta_;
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
