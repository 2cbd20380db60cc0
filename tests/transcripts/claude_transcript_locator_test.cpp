#include "transcripts/claude_transcript_locator.h"

#include "discovery/claude_process_map.h"
#include "platform/folder_listing.h"
#include "transcript_fixture.h"
#include "transcripts/claude_projects_index.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>

using namespace vantle;
using test::writeFile;

namespace {

class FakeSurfaces final : public ClaudeSurfaceMap {
public:
    std::optional<Entry> entry(const QString& surface) const override {
        return entries.contains(surface) ? std::optional(entries[surface]) : std::nullopt;
    }
    QSet<QString> claimedSessionIDs(const std::optional<QString>& excluding) const override {
        QSet<QString> ids;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (it.key() != excluding)
                ids.insert(it->sessionId.toLower());
        }
        return ids;
    }
    QHash<QString, Entry> entries;
};

// The bytes this process has read so far, as the kernel counts them.
qint64 bytesReadByProcess() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

class ClaudeTranscriptLocatorTest : public test::TempHomeTest {
protected:
    QString root() const { return home.file(".claude/projects"); }

    QString transcript(const QString& folder, const QString& id, const QByteArray& content,
                       qint64 secondsAfterBase) {
        const QString path = writeFile(root() + "/" + folder + "/" + id + ".jsonl", content);
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::fromSecsSinceEpoch(1'700'000'000 + secondsAfterBase),
                         QFileDevice::FileModificationTime);
        return path;
    }

    static QByteArray titled(const QString& title) {
        return R"({"type":"ai-title","aiTitle":")" + title.toUtf8() + "\"}\n";
    }
    static QByteArray withCwd(const QString& cwd) {
        return R"({"type":"user","cwd":")" + cwd.toUtf8() + "\"}\n";
    }

    FakeSurfaces surfaces;
    QString arguments;
    ClaudeTranscriptLocator locator{surfaces,
                                    {[this](qint32) { return arguments; },
                                     [](qint32) { return QStringLiteral("/home/me/web.app"); }}};
};

// The surfaces' process map and the transcript readers are two names: one file
// can use both.
TEST(ClaudeNamesTest, ProcessMapAndTranscriptReadersCompileTogether) {
    const ClaudeProcessMap::Cache surfaces{{"S1", {"abc", "/a b/c"}}};
    EXPECT_EQ(ClaudeTranscripts::projectFolderName(surfaces["S1"].cwd), "-a b-c");
}

TEST_F(ClaudeTranscriptLocatorTest, SessionIdArgumentNamesTheFileWithoutListing) {
    EXPECT_EQ(ClaudeTranscripts::projectFolderName("/Users/me/web.app"), "-Users-me-web-app");
    EXPECT_EQ(ClaudeTranscripts::projectFolderName("/a b/c"), "-a b-c");

    arguments = "claude --session-id 0123abcd-0123-4567-89ab-0123456789AB --verbose ";
    TranscriptQuery query{"/elsewhere", {}, {}, {}, 42};
    EXPECT_EQ(locator.locateTranscript(query),
              root() + "/-home-me-web-app/0123abcd-0123-4567-89ab-0123456789AB.jsonl");
    arguments = "claude --session-id=0123abcd-0123-4567-89ab-0123456789ab";
    EXPECT_TRUE(locator.locateTranscript(query)->endsWith("89ab.jsonl"));

    // Without the argument and without a projects folder there is nothing.
    arguments = "claude";
    EXPECT_EQ(locator.locateTranscript(query), std::nullopt);
}

TEST_F(ClaudeTranscriptLocatorTest, TitleMatchesPreferTheSessionsOwnFolder) {
    const QString own = transcript("-work-app", "own", titled("Fix the login flow"), 10);
    transcript("-work-other", "newer", titled("Fix the login flow"), 99);
    const QString prefix = transcript("-work-third", "p", titled("**Refactor parser!**"), 5);

    const struct {
        const char* hint;
        std::optional<QString> found;
    } cases[] = {
        {"fix the LOGIN flow", own},
        {"Fix the login", own},                // the session's title is a prefix
        {"Refactor parser and lexer", prefix}, // the transcript's title is a prefix
        {"unrelated", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint);
        TranscriptQuery query{"/work/app", {}, QString::fromUtf8(c.hint), {}, {}};
        // "unrelated" falls through to the own folder's newest transcript.
        const auto expected = c.found ? c.found : std::optional(own);
        EXPECT_EQ(locator.locateTranscript(query), expected);
    }
}

TEST_F(ClaudeTranscriptLocatorTest, RecordedWorkingDirectoryThenNothing) {
    transcript("-a", "old-match", withCwd("/work/app"), 1);
    const QString byRepo = transcript("-b", "repo-match", withCwd("/other/place/app-repo"), 3);
    transcript("-c", "newest-unrelated", withCwd("/somewhere/else"), 9);

    TranscriptQuery byCwd{"/work/app", {}, {}, {}, {}};
    EXPECT_EQ(locator.locateTranscript(byCwd), root() + "/-a/old-match.jsonl");

    TranscriptQuery withRepo{"/work/app", QStringLiteral("/src/app-repo"), {}, {}, {}};
    EXPECT_EQ(locator.locateTranscript(withRepo), byRepo);

    // Nothing matches either way: a session with no transcript of its own is
    // never shown another project's conversation.
    TranscriptQuery lost{"/nowhere", {}, QStringLiteral("no such title"), {}, {}};
    EXPECT_EQ(locator.locateTranscript(lost), std::nullopt);
}

TEST_F(ClaudeTranscriptLocatorTest, ATitleThatNormalisesToNothingMatchesEverySession) {
    transcript("-work-other", "named", titled("Fix the parser"), 10);
    TranscriptQuery query{"/work/elsewhere", {}, QStringLiteral("Anything at all"), {}, {}};
    EXPECT_EQ(locator.locateTranscript(query), std::nullopt); // no transcript of its own

    // Older, and titled with punctuation only: it matches any session by title.
    const QString blank = transcript("-work-third", "blank", titled("... !"), 5);
    EXPECT_EQ(locator.locateTranscript(query), blank);
}

TEST_F(ClaudeTranscriptLocatorTest, CmuxSurfaceKnownFileAndItsNewerNeighbour) {
    surfaces.entries["s1"] = {"/work/app", "known"};
    surfaces.entries["s2"] = {"/work/app", "claimed"};
    TranscriptQuery query{"/ignored", {}, {}, QStringLiteral("s1"), {}};
    const QString known = root() + "/-work-app/known.jsonl";
    EXPECT_EQ(locator.locateTranscript(query), known); // before the file exists

    transcript("-work-app", "known", "{}\n", 0);
    transcript("-work-app", "claimed", "{}\n", 100); // held by another surface
    EXPECT_EQ(locator.locateTranscript(query), known);
    const QString neighbour = transcript("-work-app", "neighbour", "{}\n", 2);
    EXPECT_EQ(locator.locateTranscript(query), known); // exactly 2 s later is not newer
    QFile file(neighbour);
    file.open(QIODevice::ReadWrite);
    file.setFileTime(QDateTime::fromMSecsSinceEpoch(1'700'000'002'500),
                     QFileDevice::FileModificationTime);
    file.close();
    EXPECT_EQ(locator.locateTranscript(query), neighbour);
}

TEST_F(ClaudeTranscriptLocatorTest, HeadTitleIsTheLastRecordAndFollowsChanges) {
    const QString path = transcript("-p", "t",
                                    titled("First") + "{\"type\":\"ai-title\",\"aiTitle\":7}\n" +
                                        titled("Second") + "{\"type\":\"ai-title\" broken\n",
                                    1);
    EXPECT_EQ(locator.readHead(path), QStringLiteral("Second"));

    // A title only near the start is found there when the end holds none.
    const QString early =
        transcript("-p", "early", titled("Early") + QByteArray(300 * 1024, ' ') + "\n", 2);
    EXPECT_EQ(locator.readHead(early), QStringLiteral("Early"));

    writeFile(path, titled("Third"));
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.setFileTime(QDateTime::fromSecsSinceEpoch(1'700'000'500),
                     QFileDevice::FileModificationTime);
    file.close();
    EXPECT_EQ(locator.readHead(path), QStringLiteral("Third"));
    EXPECT_EQ(locator.readHead(root() + "/missing.jsonl"), std::nullopt);
}

TEST_F(ClaudeTranscriptLocatorTest, ALookupOverManyTranscriptsReadsEachOnlyOnce) {
    // More transcripts than a small cache holds, none with the session's title:
    // the lookup reads every title.
    constexpr int kCount = 300;
    QStringList paths;
    for (int i = 0; i < kCount; ++i)
        paths.append(transcript(QStringLiteral("-p%1").arg(i % 7), QString::number(i),
                                titled(QStringLiteral("Old %1").arg(i)), i));
    TranscriptQuery query{"/elsewhere", std::nullopt, QStringLiteral("Unmatched"), std::nullopt,
                          std::nullopt};
    EXPECT_EQ(locator.locateTranscript(query), std::nullopt); // none of its own

    // Asked again, untouched: the titles come from the store, and the process
    // reads only a tenth of their bytes meanwhile (/proc/self/io's own text).
    const qint64 before = bytesReadByProcess();
    for (const QString& path : paths)
        EXPECT_TRUE(ClaudeTranscriptLocator::readHead(path)->startsWith(QStringLiteral("Old")));
    EXPECT_LT(bytesReadByProcess() - before, kCount * titled("Old 299").size() / 10);

    // Rewritten with the same times and sizes: another version all the same.
    for (int i = 0; i < kCount; ++i)
        transcript(QStringLiteral("-p%1").arg(i % 7), QString::number(i),
                   titled(QStringLiteral("New %1").arg(i)), i);
    int reread = 0;
    for (const QString& path : paths)
        reread += ClaudeTranscriptLocator::readHead(path)->startsWith(QStringLiteral("New"));
    EXPECT_EQ(reread, kCount);
    // Another size is another version, even at the same time.
    transcript("-p0", "0", titled("Longer than before"), 0);
    EXPECT_EQ(ClaudeTranscriptLocator::readHead(paths[0]), QStringLiteral("Longer than before"));
}

// Sessions come and go for weeks, each asking every folder under keys of
// its own: the answers kept for keys no longer asked for go.
TEST_F(ClaudeTranscriptLocatorTest, KeptAnswersOfKeysNoLongerAskedForGo) {
    const auto index = ClaudeProjectsIndex::of(root());
    QStringList folders;
    for (int f = 0; f < 40; ++f) {
        transcript(QString("-f%1").arg(f), "one", "{}\n", 1);
        folders.append(root() + QString("/-f%1").arg(f));
    }
    const auto any = [](const ClaudeTranscripts::TranscriptFile&) { return true; };
    // One after another, each walking every folder a few times.
    for (int session = 0; session < 200; ++session)
        for (int walk = 0; walk < 3; ++walk)
            for (const QString& folder : std::as_const(folders))
                ASSERT_TRUE(index->newestMatch(folder, QString("session %1").arg(session), any));
    // The last round's and this one's, of at least a thousand lookups each.
    EXPECT_LE(index->keptAnswers(), 2 * 1024);
    EXPECT_GE(index->keptAnswers(), 40) << "the live session's answers stay";
}

// The listings kept between lookups give what a fresh listing gives after
// every kind of change under the root.
TEST_F(ClaudeTranscriptLocatorTest, KeptListingsFollowEveryChange) {
    const auto index = ClaudeProjectsIndex::of(root());
    const auto summary = [](const QList<ClaudeTranscripts::TranscriptFile>& files) {
        QStringList lines;
        for (const ClaudeTranscripts::TranscriptFile& file : files)
            lines.append(QStringLiteral("%1 %2 %3")
                             .arg(file.path)
                             .arg(file.modified.toMSecsSinceEpoch())
                             .arg(file.size));
        return lines;
    };
    const QString late = root() + "/-late";
    const auto matchesFresh = [&] {
        QStringList folders;
        for (const FolderEntry& entry : listFolder(root())) {
            if (entry.folder)
                folders.append(root() + "/" + entry.name);
        }
        EXPECT_EQ(index->folders(), folders);
        for (const QString& folder : folders + QStringList{late})
            EXPECT_EQ(summary(index->files(folder)),
                      summary(ClaudeTranscripts::transcriptFiles(folder)))
                << qPrintable(folder);
    };
    const QString first = transcript("-a", "one", "{}\n", 1);
    const struct {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"a file made", [&] { transcript("-a", "two", "{}\n", 2); }},
        {"a file written", [&] { test::appendFile(first, "{\"more\":1}\n"); }},
        {"a file touched", [&] { transcript("-a", "one", "{}\n", 50); }},
        {"a file removed", [&] { QFile::remove(first); }},
        {"a folder asked for before it was made", [&] { transcript("-late", "x", "{}\n", 3); }},
        {"a folder removed", [&] { QDir(root() + "/-a").removeRecursively(); }},
        {"the root made anew",
         [&] {
             QDir(root()).removeRecursively();
             transcript("-b", "y", "{}\n", 4);
         }},
    };
    matchesFresh();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const quint64 before = index->generation();
        step.change();
        EXPECT_NE(index->generation(), before);
        matchesFresh();
        // Nothing changed since: the listings are the ones kept.
        const quint64 settled = index->generation();
        matchesFresh();
        EXPECT_EQ(index->generation(), settled);
    }
}

// A tailer's session without a project folder asks every second: the answer
// (here none: another project's transcript is not its own) is kept while
// nothing changes, and a transcript made later is found.
TEST_F(ClaudeTranscriptLocatorTest, ALookupWithoutAProjectFolderIsKeptUntilSomethingChanges) {
    transcript("-work-app", "other", withCwd("/work/app") + titled("Other work"), 1);
    const TranscriptQuery query{"/work/late", {}, QStringLiteral("Late work"), {}, {}};
    const auto index = ClaudeProjectsIndex::of(root());
    EXPECT_EQ(locator.locateTranscript(query), std::nullopt);
    const quint64 settled = index->generation();
    EXPECT_EQ(locator.locateTranscript(query), std::nullopt);
    EXPECT_EQ(index->generation(), settled);

    const QString found = transcript("-work-late", "late", withCwd("/work/late"), 2);
    EXPECT_EQ(locator.locateTranscript(query), found);
    const QString titledLater = transcript("-work-x", "t", titled("Late work, part two"), 3);
    EXPECT_EQ(locator.locateTranscript(query), titledLater);
}

// On a machine without transcripts yet the projects root is missing: the
// answer is kept while nothing above it changes, and a transcript made
// later (with every folder on its way) is found.
TEST_F(ClaudeTranscriptLocatorTest, AMissingProjectsRootIsKeptUntilItIsMade) {
    const struct {
        const char* name;
        std::function<void()> setUp;
    } cases[] = {
        {"no ~/.claude", [] {}},
        {"~/.claude without projects", [&] { QDir().mkpath(home.file(".claude")); }},
    };
    const TranscriptQuery query{"/work/app", {}, QStringLiteral("Some work"), {}, {}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(home.file(".claude")).removeRecursively();
        c.setUp();
        const auto index = ClaudeProjectsIndex::of(root());
        EXPECT_EQ(locator.locateTranscript(query), std::nullopt);
        const quint64 settled = index->generation();
        EXPECT_EQ(locator.locateTranscript(query), std::nullopt);
        EXPECT_EQ(index->generation(), settled);

        const QString made = transcript("-work-app", "new", withCwd("/work/app"), 2);
        EXPECT_EQ(locator.locateTranscript(query), made);
        EXPECT_EQ(locator.locateTranscript(query), made);
    }
}

// What a walk found in each folder is kept with that folder's listing: a
// change in one folder gives a new answer from it, while the other folders'
// findings stay as they were.
TEST_F(ClaudeTranscriptLocatorTest, EachFoldersFindingsFollowThatFolder) {
    const TranscriptQuery query{"/work/app", {}, {}, {}, {}};
    const QString a = transcript("-a", "t1", withCwd("/work/app"), 1);
    QString b;
    QString c;
    const struct {
        const char* name;
        std::function<void()> change;
        std::function<QString()> expected;
    } steps[] = {
        {"first walk", [] {}, [&] { return a; }},
        {"another project's transcript, newer",
         [&] { b = transcript("-b", "t2", withCwd("/elsewhere"), 5); }, [&] { return a; }},
        {"that transcript rewritten to record this folder",
         [&] { transcript("-b", "t2", withCwd("/work/app"), 5); }, [&] { return b; }},
        {"the first one written again, now the newest",
         [&] { transcript("-a", "t1", withCwd("/work/app") + "{}\n", 9); }, [&] { return a; }},
        {"its folder removed", [&] { QDir(root() + "/-a").removeRecursively(); },
         [&] { return b; }},
        {"a new folder with a newer one",
         [&] { c = transcript("-c", "t3", withCwd("/work/app"), 20); }, [&] { return c; }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(locator.locateTranscript(query), step.expected());
        EXPECT_EQ(locator.locateTranscript(query), step.expected()); // kept
    }
}

// A kept listing or answer never outlives the folder it came from: after
// ~/.claude or the projects folder moved away, a transcript made in the new
// place is found, though no change event told of the move.
TEST_F(ClaudeTranscriptLocatorTest, KeptAnswersFollowAMovedProjectsRoot) {
    const QString claude = home.file(".claude");
    const struct {
        const char* name;
        QString from;
        QString to;
    } moves[] = {
        {"~/.claude moved", claude, home.file(".claude-old")},
        {"the projects folder moved", root(), home.file(".claude/projects-old")},
    };
    const TranscriptQuery query{"/work/app", {}, {}, {}, {}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.name);
        const QString old = transcript("-work-app", "old", withCwd("/work/app"), 1);
        EXPECT_EQ(locator.locateTranscript(query), old);
        EXPECT_EQ(locator.locateTranscript(query), old); // now from the kept answer
        ASSERT_TRUE(QDir().rename(move.from, move.to));
        EXPECT_EQ(locator.locateTranscript(query), std::nullopt);
        const QString made = transcript("-work-app", "new", withCwd("/work/app"), 2);
        EXPECT_EQ(locator.locateTranscript(query), made);
        EXPECT_EQ(locator.locateTranscript(query), made);
        QDir(move.to).removeRecursively();
        QDir(claude).removeRecursively();
    }
}

// Facts are keyed on the whole file stamp: a rewrite at the same size within
// the same millisecond (the same second here) gives the new title.
TEST_F(ClaudeTranscriptLocatorTest, ASameSizeRewriteInTheSameMillisecondGivesTheNewTitle) {
    const QString bravo = transcript("-p", "b", titled("Bravo"), 1);
    const QString rewritten = transcript("-p", "a", titled("Alpha"), 2);
    const TranscriptQuery query{"/elsewhere", {}, QStringLiteral("Bravo"), {}, {}};
    EXPECT_EQ(locator.locateTranscript(query), bravo);
    EXPECT_EQ(locator.readHead(rewritten), QStringLiteral("Alpha"));
    transcript("-p", "a", titled("Bravo"), 2);
    EXPECT_EQ(locator.readHead(rewritten), QStringLiteral("Bravo"));
    EXPECT_EQ(locator.locateTranscript(query), rewritten); // the newer of the two
}

} // namespace
