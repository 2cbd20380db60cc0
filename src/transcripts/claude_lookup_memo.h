#pragma once

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace vantle {

// The answers of lookups over the transcript listings, each with the listings'
// generation it was made at: while nothing under the projects root changed, a
// lookup asked again (a chat tailer's once a second) is not walked again.
class ClaudeLookupMemo {
public:
    // The answer stored for `key` at `generation`; none when there is none.
    std::optional<std::optional<QString>> find(const QString& key, quint64 generation);
    void store(const QString& key, quint64 generation, const std::optional<QString>& answer);

private:
    struct Answer {
        quint64 generation = 0;
        std::optional<QString> path;
    };

    std::mutex mutex_;
    QHash<QString, Answer> answers_;
};

} // namespace vantle
