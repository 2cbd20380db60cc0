#include "transcripts/claude_transcript_facts.h"

#include "platform/bounded_file.h"
#include "transcripts/claude_transcript_files.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace vantle::ClaudeTranscriptFacts {

namespace {

constexpr qint64 kTitleWindowBytes = 256 * 1024;
// The store holds twice the listed transcripts (and never fewer than this):
// past it the facts of the oldest files go, down to half.
constexpr qsizetype kFactsFloor = 4096;

// What was read of one version of a file; another version starts empty.
struct TranscriptFacts {
    TranscriptVersion version;
    bool titleRead = false;
    bool cwdRead = false;
    std::optional<QString> title;
    std::optional<QString> normalizedTitle;
    std::optional<QString> cwd;

    void moveTo(const TranscriptVersion& to) {
        if (version == to)
            return;
        *this = {};
        version = to;
    }
};

struct TranscriptFactsStore {
    std::mutex mutex;
    QHash<QString, TranscriptFacts> facts;
    QHash<QString, qsizetype> listed; // by projects root
    qsizetype listedTotal = 0;
    QSet<QString> cwds; // each recorded working directory once
};

// Never destroyed: the shared listings tell it their counts as they go, and
// they may outlive it at exit.
TranscriptFactsStore& factsStore() {
    static auto* store = new TranscriptFactsStore;
    return *store;
}

qsizetype factsHigh(const TranscriptFactsStore& store) {
    return std::max(kFactsFloor, 2 * store.listedTotal);
}

// Stores what `change` sets; called with the store's lock held.
template <typename Change> void storeFacts(const QString& path, Change change) {
    TranscriptFactsStore& store = factsStore();
    change(store.facts[path]);
    const qsizetype high = factsHigh(store);
    if (store.facts.size() <= high)
        return;
    const qsizetype keep = high / 2;
    QList<QPair<qint64, QString>> byTime;
    byTime.reserve(store.facts.size());
    for (auto it = store.facts.cbegin(); it != store.facts.cend(); ++it)
        byTime.append({it->version.modifiedNs, it.key()});
    std::nth_element(byTime.begin(), byTime.begin() + keep, byTime.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (qsizetype i = keep; i < byTime.size(); ++i)
        store.facts.remove(byTime[i].second);
    QSet<QString> kept;
    for (const TranscriptFacts& facts : std::as_const(store.facts)) {
        if (facts.cwd)
            kept.insert(*facts.cwd);
    }
    store.cwds = std::move(kept);
}

// The one copy of a recorded working directory; called with the store's lock held.
std::optional<QString> sharedCwd(TranscriptFactsStore& store, const std::optional<QString>& cwd) {
    if (!cwd)
        return std::nullopt;
    const auto found = store.cwds.constFind(*cwd);
    if (found != store.cwds.cend())
        return *found;
    return *store.cwds.insert(*cwd);
}

struct ReadTitle {
    std::optional<QString> title;
    std::optional<QString> normalized;
};

ReadTitle readTitle(const QString& path) {
    ReadTitle read;
    const auto tail = ClaudeTranscripts::readTailBytes(path, kTitleWindowBytes);
    read.title = tail ? aiTitleOfBytes(tail->bytes) : std::nullopt;
    // A window that held the whole file leaves nothing for the head to add.
    if (!read.title && !(tail && tail->offset == 0))
        read.title = aiTitleOfBytes(readBoundedFileHead(path, kTitleWindowBytes).bytes);
    if (read.title) {
        // Shared with the title when normalising changed nothing.
        const QString normalized = ClaudeTranscripts::normalize(*read.title);
        read.normalized = normalized == *read.title ? *read.title : normalized;
    }
    return read;
}

ReadTitle cachedTitle(const QString& path, const TranscriptVersion& version) {
    TranscriptFactsStore& store = factsStore();
    {
        std::lock_guard lock(store.mutex);
        const auto found = store.facts.constFind(path);
        if (found != store.facts.cend() && found->titleRead && found->version == version)
            return {found->title, found->normalizedTitle};
    }
    // Read without the lock: other threads' lookups go on meanwhile.
    ReadTitle read = readTitle(path);
    std::lock_guard lock(store.mutex);
    storeFacts(path, [&](TranscriptFacts& facts) {
        facts.moveTo(version);
        facts.titleRead = true;
        facts.title = read.title;
        facts.normalizedTitle = read.normalized;
    });
    return read;
}

// Where the next "ai-title" record name starts. Every transcript on the
// machine is searched for it once, so the search is libc's.
qsizetype findTitleMarker(QByteArrayView bytes, qsizetype from) {
    static constexpr QByteArrayView marker("\"ai-title\"");
    if (bytes.size() - from < marker.size())
        return -1; // also keeps an empty view's null data away from memmem
    const void* hit =
        ::memmem(bytes.data() + from, size_t(bytes.size() - from), marker.data(), marker.size());
    return hit ? static_cast<const char*>(hit) - bytes.data() : -1;
}

} // namespace

TranscriptVersion versionOf(const QString& path) {
    if (auto stamp = fileStamp(path))
        return *stamp;
    return {{}, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::min(), -1};
}

void setListedFiles(const QString& root, qsizetype count) {
    TranscriptFactsStore& store = factsStore();
    std::lock_guard lock(store.mutex);
    store.listedTotal -= store.listed.value(root);
    if (count > 0)
        store.listed.insert(root, count);
    else
        store.listed.remove(root);
    store.listedTotal += std::max<qsizetype>(count, 0);
}

std::optional<QString> title(const QString& path, const TranscriptVersion& version) {
    return cachedTitle(path, version).title;
}

std::optional<QString> normalizedTitle(const QString& path, const TranscriptVersion& version) {
    return cachedTitle(path, version).normalized;
}

std::optional<QString> recordedCwd(const QString& path, const TranscriptVersion& version) {
    TranscriptFactsStore& store = factsStore();
    {
        std::lock_guard lock(store.mutex);
        const auto found = store.facts.constFind(path);
        if (found != store.facts.cend() && found->cwdRead && found->version == version)
            return found->cwd;
    }
    std::optional<QString> cwd = ClaudeTranscripts::transcriptCwd(path);
    std::lock_guard lock(store.mutex);
    cwd = sharedCwd(store, cwd);
    storeFacts(path, [&](TranscriptFacts& facts) {
        facts.moveTo(version);
        facts.cwdRead = true;
        facts.cwd = cwd;
    });
    return cwd;
}

std::optional<QString> aiTitleOfBytes(QByteArrayView bytes) {
    std::optional<QString> title;
    for (qsizetype at = findTitleMarker(bytes, 0); at >= 0;) {
        const qsizetype start = bytes.first(at).lastIndexOf('\n') + 1;
        qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            end = bytes.size();
        // Decoded and encoded again: an invalid sequence parses as U+FFFD.
        const QByteArray line = QString::fromUtf8(bytes.sliced(start, end - start)).toUtf8();
        const QJsonValue value =
            QJsonDocument::fromJson(line).object().value(QLatin1String("aiTitle"));
        if (value.isString())
            title = value.toString();
        at = end < bytes.size() ? findTitleMarker(bytes, end + 1) : -1;
    }
    return title;
}

} // namespace vantle::ClaudeTranscriptFacts
