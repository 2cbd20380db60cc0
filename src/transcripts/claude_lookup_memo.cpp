#include "transcripts/claude_lookup_memo.h"

namespace vantle {

namespace {
// One per live session is plenty; past it the stale ones go all at once.
constexpr qsizetype kMemoAnswers = 512;
} // namespace

std::optional<std::optional<QString>> ClaudeLookupMemo::find(const QString& key,
                                                             quint64 generation) {
    std::lock_guard lock(mutex_);
    const auto found = answers_.constFind(key);
    if (found == answers_.cend() || found->generation != generation)
        return std::nullopt;
    return found->path;
}

void ClaudeLookupMemo::store(const QString& key, quint64 generation,
                             const std::optional<QString>& answer) {
    std::lock_guard lock(mutex_);
    if (answers_.size() >= kMemoAnswers)
        answers_.removeIf([generation](QHash<QString, Answer>::iterator it) {
            return it->generation != generation;
        });
    if (answers_.size() >= kMemoAnswers)
        answers_.clear();
    answers_.insert(key, Answer{generation, answer});
}

} // namespace vantle
