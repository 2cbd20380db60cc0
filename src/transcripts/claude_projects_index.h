#pragma once

#include "transcripts/claude_transcript_files.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vantle {

class FolderChangeLog;

// The project folders of a Claude Code projects root and their transcripts as
// last listed, kept current by the folders' change events: a folder is listed
// again only when entries came or went in it, and a file written to is only
// looked at again. A folder renamed from above (~/.claude moved) tells its
// watch nothing, so the root's and each folder's identity are checked when
// what was kept of them is used. Without change events every call lists
// afresh, which gives the same answers slower. Safe to use from any thread.
class ClaudeProjectsIndex {
public:
    // The index of `root`, shared by every caller; each holds a change log,
    // so only a few roots are kept.
    static std::shared_ptr<ClaudeProjectsIndex> of(const QString& root);

    explicit ClaudeProjectsIndex(QString root);
    ~ClaudeProjectsIndex();

    // The root's sub-folders as full paths, in listing order.
    QStringList folders();
    // A folder's transcripts, as ClaudeTranscripts::transcriptFiles lists them.
    QList<ClaudeTranscripts::TranscriptFile> files(const QString& folder);

    using TranscriptTest = std::function<bool(const ClaudeTranscripts::TranscriptFile&)>;
    // The newest of a folder's transcripts that `test` passes (of equal times
    // the first listed), kept under `key` until the folder changes: a walk
    // made again after a write elsewhere reads only the folder written to.
    // The caller's `test` must depend only on `key` and the file.
    std::optional<ClaudeTranscripts::TranscriptFile>
    newestMatch(const QString& folder, const QString& key, const TranscriptTest& test);

    // How many answers of newestMatch are kept now.
    qsizetype keptAnswers();

    // Moves on whenever something under the root may have changed: an answer
    // made from the listings between two equal values still holds.
    quint64 generation();
    // Whether the folder's listing is kept and the folder is still the one it
    // came from; a moved or replaced one is forgotten (the generation moves).
    bool stillListed(const QString& folder);

private:
    struct Folder {
        QList<ClaudeTranscripts::TranscriptFile> files;
        bool absent = false;                  // kept empty until the root's entries change
        std::optional<FileIdentity> identity; // as when listed
        quint64 version = 0;                  // moves with every change of `files`
        struct Match {
            std::optional<ClaudeTranscripts::TranscriptFile> newest;
            quint64 usedInRound = 0;
        };
        QHash<QString, Match> matches; // by key
    };
    // Drops the answers no lookup asked for in the last round: the keys of
    // sessions gone, kept in folders that no longer change.
    void sweepMatchesLocked();

    const Folder* listedLocked(const QString& folder,
                               QList<ClaudeTranscripts::TranscriptFile>* files);

    bool watchRootLocked();
    void checkRoot();
    void refresh();
    void restat(Folder& folder, const QString& path, const QSet<QString>& names);
    bool stillThere(const QString& path, const Folder& folder) const;
    void forget(QHash<QString, Folder>::iterator folder);
    void forgetAll();
    void countListed(qsizetype change);

    const QString root_;
    std::mutex mutex_;
    const std::unique_ptr<FolderChangeLog> log_;
    std::optional<QStringList> rootFolders_;
    std::optional<FileIdentity> rootIdentity_; // of the root the kept listings came from
    std::optional<QString> anchor_;            // watched in the root's stead while it is missing
    QHash<QString, Folder> folders_;
    qsizetype listedFiles_ = 0;
    quint64 generation_ = 0;
    quint64 nextVersion_ = 0;
    // Rounds of lookups, each at least as long as the answers kept when it
    // began: a session's walk asks every folder once in a round.
    quint64 matchRound_ = 1;
    qsizetype lookupsThisRound_ = 0;
    qsizetype roundLength_ = 0;
};

} // namespace vantle
