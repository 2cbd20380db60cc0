#pragma once

#include "transcripts/chat_tailer_set.h"
#include "transcripts/other_transcripts.h"
#include "transcripts/transcript_readers.h"

#include <memory>

namespace vantle {

// Transcript search and the slash-command catalogue over the user's own files.
// Main thread only; transcripts are read on the thread pool.
class LocalTranscriptReaders final : public TranscriptReaders {
public:
    LocalTranscriptReaders(std::shared_ptr<ChatHost> host,
                           std::shared_ptr<const OtherTranscripts> others)
        : host_(std::move(host)), others_(std::move(others)) {}

    QCoro::Task<std::optional<WireSearchResults>> search(WireSearchRequest request) override;
    QCoro::Task<std::optional<WireSlashCommandsList>>
    slashCommands(WireSlashCommandsRequest request) override;

private:
    std::shared_ptr<ChatHost> host_;
    // Shared with the searches still running on the thread pool.
    std::shared_ptr<const OtherTranscripts> others_;
};

} // namespace vantle
