#include "transcripts/local_other_transcripts.h"
#include "transcripts/local_transcript_readers.h"
#include "transcripts/transcript_search.h"

#include "runtime/work_under_way.h"

#include "support/coro_test.h"
#include "transcript_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace vantle;
using test::writeFile;

namespace {

// Sessions with their transcripts; every one is a Codex session.
class SearchHost final : public ChatHost {
public:
    QList<SessionPtr> sessions() const override { return list; }
    QString agentKindName(const AgentSession&) const override { return QStringLiteral("codex"); }
    QCoro::Task<std::optional<QString>> transcriptPath(SessionPtr session, QString) override {
        std::optional<QString> found;
        if (paths.contains(session->id()))
            found = paths.value(session->id());
        co_return found;
    }
    bool isTurnActive(const QUuid&) const override { return false; }
    void markRunning(const QUuid&) override {}
    QCoro::Task<QList<WireChatMessage>> nativeChat(QUuid) override { co_return {}; }

    QList<SessionPtr> list;
    QHash<QUuid, QString> paths;
};

QByteArray message(const char* role, const QString& text) {
    return R"({"type":"response_item","payload":{"type":"message","role":")" + QByteArray(role) +
           R"(","content":[{"type":"output_text","text":)" +
           QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
           "}]}}\n";
}

class TranscriptSearchTest : public test::TempHomeTest {
protected:
    std::shared_ptr<AgentSession> addSession(const QByteArray& rollout,
                                             SessionState state = SessionState::idle,
                                             bool native = false) {
        ProcessInfo info;
        info.pid = 1;
        info.cwd = home.path();
        info.stableKey = QStringLiteral("key%1").arg(host->list.size());
        auto session = std::make_shared<AgentSession>(info, false);
        session->setState(state);
        session->setIsNativeAdapter(native);
        host->list.append(session);
        host->paths.insert(session->id(), writeFile(home.file(info.stableKey + ".jsonl"), rollout));
        return session;
    }
    WireSearchResults search(const QString& query) {
        auto result = test::runTask(readers.search(WireSearchRequest{query}));
        return result.value_or(std::optional<WireSearchResults>()).value_or(WireSearchResults{});
    }

    std::shared_ptr<SearchHost> host = std::make_shared<SearchHost>();
    LocalTranscriptReaders readers{host, std::make_shared<LocalOtherTranscripts>()};
};

TEST_F(TranscriptSearchTest, OneMatchPerMessageFromTextBlocksOnly) {
    const QByteArray tool =
        R"({"type":"response_item","payload":{"type":"function_call","name":"shell",)"
        R"("arguments":"{\"command\":\"grep needle\"}","call_id":"c"}})"
        "\n"
        R"({"type":"response_item","payload":{"type":"function_call_output","call_id":"c",)"
        R"("output":"needle in output"}})"
        "\n";
    const QByteArray beforeLast = message("user", "find the Needle, then the needle again") + tool +
                                  message("assistant", "no hit here");
    const auto first =
        addSession(beforeLast + message("assistant", "line one\n\n  NEEDLE\tline two"));
    addSession(message("user", "needle elsewhere"), SessionState::exited);
    addSession(message("user", "needle native"), SessionState::idle, true);

    const WireSearchResults results = search("  needle ");
    EXPECT_EQ(results.query, "  needle ");
    ASSERT_EQ(results.matches.size(), 2);
    EXPECT_EQ(results.matches[0],
              (WireSearchMatch{first->id(), first->stableKey(), first->displayTitle(), "codex",
                               "codex-0", "user", "find the Needle, then the needle again", 0}));
    EXPECT_EQ(results.matches[1].messageID, QStringLiteral("codex-%1").arg(beforeLast.size()));
    EXPECT_EQ(results.matches[1].snippet, "line one NEEDLE line two");

    EXPECT_EQ(search(" ne "), (WireSearchResults{" ne ", {}}));
    EXPECT_TRUE(search(".*").matches.isEmpty()); // plain text, not a pattern
}

TEST_F(TranscriptSearchTest, SixtyMatchesFromTheFirstSessionsEndTheSearch) {
    QByteArray many;
    for (int i = 0; i < 70; ++i)
        many += message("user", QStringLiteral("match %1").arg(i));
    addSession(many);
    const auto second = addSession(message("user", "match late"));
    const WireSearchResults results = search("match");
    ASSERT_EQ(results.matches.size(), TranscriptSearch::kMostMatches);
    for (const WireSearchMatch& match : results.matches)
        EXPECT_NE(match.sessionID, second->id());
}

TEST_F(TranscriptSearchTest, ATranscriptTwoSessionsLeadToIsSearchedOnce) {
    const auto owner = addSession(message("user", "the planted word xyzzy"));
    const auto other = addSession(message("user", "nothing"));
    host->paths.insert(other->id(), host->paths.value(owner->id()));
    const WireSearchResults results = search("xyzzy");
    ASSERT_EQ(results.matches.size(), 1);
    EXPECT_EQ(results.matches[0].sessionID, owner->id());
}

// The reads run on the readers' own pool and count as work under way until
// the search resumed: a stop waits for them while the search is there.
TEST_F(TranscriptSearchTest, ReadsUnderWayAreCountedUntilTheSearchResumed) {
    addSession(message("user", "counted word"));
    addSession(message("user", "another counted word"));
    const int before = vantle::WorkUnderWay::count();
    auto searching = readers.search(WireSearchRequest{"counted"});
    EXPECT_GT(vantle::WorkUnderWay::count(), before);
    const auto results = test::runTask(std::move(searching));
    ASSERT_TRUE(results && *results);
    EXPECT_EQ((*results)->matches.size(), 2);
    EXPECT_TRUE(vantle::WorkUnderWay::drain(std::chrono::seconds(20)));
    EXPECT_EQ(vantle::WorkUnderWay::count(), before);
}

TEST(TranscriptSearchSnippet, WindowAndEllipses) {
    const QString long200 = QString(10, u'a') + "HIT" + QString(187, u'b');
    EXPECT_EQ(TranscriptSearch::snippet(long200, 10, 3),
              QString(10, u'a') + "HIT" + QString(48, u'b') + QChar(0x2026));
    const QString both = QString(60, u'x') + "HIT" + QString(60, u'y');
    EXPECT_EQ(TranscriptSearch::snippet(both, 60, 3),
              QChar(0x2026) + QString(48, u'x') + "HIT" + QString(48, u'y') + QChar(0x2026));
    EXPECT_EQ(TranscriptSearch::snippet("  a\n\nHIT\t b ", 5, 3), "a HIT b");
    // Characters, not code units: each flag is one character of four code units.
    const QString flags = QString::fromUtf8("\U0001F1E9\U0001F1EA").repeated(50) + "HIT";
    const QString cut = TranscriptSearch::snippet(flags, flags.size() - 3, 3);
    EXPECT_EQ(cut, QChar(0x2026) + QString::fromUtf8("\U0001F1E9\U0001F1EA").repeated(48) + "HIT");
}

TEST(TranscriptSearchSnippet, EveryUnicodeWhiteSpaceFolds) {
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"line separator", QString::fromUtf8("a\u2028HIT\u2029b")},
        {"no-break spaces", QString::fromUtf8("a\u00a0\u00a0HIT\u202f b")},
        {"ideographic and en spaces", QString::fromUtf8("a\u3000HIT\u2002\n\u2003b")},
        {"next line and tabs", QString::fromUtf8("a\u0085\tHIT\t\u000bb")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype at = c.text.indexOf("HIT");
        EXPECT_EQ(TranscriptSearch::snippet(c.text, at, 3), "a HIT b");
    }
}

TEST(TranscriptSearchQuery, TrimmedAndCountedInCharacters) {
    EXPECT_EQ(TranscriptSearch::searchedQuery("  ab  "), std::nullopt);
    EXPECT_EQ(TranscriptSearch::searchedQuery(" abc\n"), "abc");
    EXPECT_EQ(TranscriptSearch::searchedQuery(QString::fromUtf8("e\u0301e\u0301")), std::nullopt);
}

TEST_F(TranscriptSearchTest, ALongQueryIsSearchedWhole) {
    addSession(message("user", QString(1000, u'q') + " and more"));
    EXPECT_TRUE(search(QString(1001, u'q')).matches.isEmpty());
    EXPECT_EQ(search(QString(1000, u'q') + " and").matches.size(), 1);
}

TEST_F(TranscriptSearchTest, SlashCommandsOfAKnownSessionOnly) {
    const auto session = addSession("");
    writeFile(home.file(".codex/prompts/fix.md"), "Fix things\n");
    const auto list = test::runTask(readers.slashCommands(WireSlashCommandsRequest{session->id()}));
    ASSERT_TRUE(list && *list);
    EXPECT_EQ((*list)->sessionID, session->id());
    EXPECT_EQ((*list)->commands.size(), 15);
    const auto unknown =
        test::runTask(readers.slashCommands(WireSlashCommandsRequest{QUuid::createUuid()}));
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);
}

} // namespace
