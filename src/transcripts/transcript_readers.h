#pragma once

#include "protocol/wire_phone_requests.h"
#include "protocol/wire_search.h"
#include "protocol/wire_slash_commands.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace vantle {

// Answers the phone's questions about the sessions' transcripts and commands.
// Absent means the phone gets no reply.
class TranscriptReaders {
public:
    virtual ~TranscriptReaders() = default;

    virtual QCoro::Task<std::optional<WireSearchResults>> search(WireSearchRequest request) = 0;
    virtual QCoro::Task<std::optional<WireSlashCommandsList>>
    slashCommands(WireSlashCommandsRequest request) = 0;
};

// No readers: nothing is answered.
class NullTranscriptReaders final : public TranscriptReaders {
public:
    QCoro::Task<std::optional<WireSearchResults>> search(WireSearchRequest) override {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<WireSlashCommandsList>>
    slashCommands(WireSlashCommandsRequest) override {
        co_return std::nullopt;
    }
};

} // namespace vantle
