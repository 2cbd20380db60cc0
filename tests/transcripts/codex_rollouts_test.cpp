#include "transcripts/codex_rollouts.h"

#include "transcripts/codex_chat_reader.h"
#include "transcripts/codex_rollout_lines.h"

#include "support/coro_test.h"
#include "transcript_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimeZone>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vantle;
using test::writeFile;

namespace {

constexpr qint64 kBase = 1'772'366'400; // 2026-03-01T12:00:00Z

QByteArray header(const QString& cwd, const QString& timestamp) {
    return QStringLiteral("{\"timestamp\":\"x\",\"type\":\"session_meta\",\"payload\":{\"cwd\":"
                          "\"%1\",\"timestamp\":\"%2\"}}\n")
        .arg(cwd, timestamp)
        .toUtf8();
}

QString isoAt(double secondsAfterBase) {
    const auto ms = qint64(secondsAfterBase * 1000);
    return QDateTime::fromMSecsSinceEpoch((kBase * 1000) + ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

class CodexRolloutLocatorTest : public test::TempHomeTest {
protected:
    QString root() const { return home.file(".codex/sessions"); }

    // A rollout below the root whose file time is `modifiedAfterBase`.
    QString rollout(const QString& relative, const QByteArray& content, qint64 modifiedAfterBase) {
        const QString path = writeFile(root() + "/" + relative, content);
        touch(path, modifiedAfterBase);
        return path;
    }
    static void touch(const QString& path, qint64 modifiedAfterBase) {
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::fromSecsSinceEpoch(kBase + modifiedAfterBase),
                         QFileDevice::FileModificationTime);
    }
    std::optional<QString> find(const QString& cwd, std::optional<double> startedAfterBase) {
        return CodexRollouts::rollout(
            cwd, startedAfterBase ? std::optional(kBase + *startedAfterBase) : std::nullopt);
    }
};

TEST_F(CodexRolloutLocatorTest, NearestStartWithinTheLimitWins) {
    struct Case {
        const char* name;
        double first;  // header start of the newer file, seconds from the process start
        double second; // of the older file
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"nearer older file", 8, -5, 1},
        {"tie goes to the newer file", -7, 7, 0},
        {"exactly the limit", 600, 600, std::nullopt},
        {"just under the limit", 599.9, 1000, 0},
        {"too early and too late", -601, 700, std::nullopt},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString day = QStringLiteral("2026/03/%1/").arg(++round, 2, 10, QChar('0'));
        const QString cwd = QStringLiteral("/work/p%1").arg(round);
        const QString paths[] = {
            rollout(day + "rollout-a.jsonl", header(cwd, isoAt(1000 + c.first)), 100 + round * 10),
            rollout(day + "rollout-b.jsonl", header(cwd, isoAt(1000 + c.second)), 90 + round * 10),
        };
        const auto found = find(cwd, 1000);
        if (c.expected)
            EXPECT_EQ(found, paths[*c.expected]);
        else
            EXPECT_EQ(found, std::nullopt);
    }
}

TEST_F(CodexRolloutLocatorTest, WorkingDirectoryMustMatchExactly) {
    rollout("a/rollout-1.jsonl", header("/work/proj", isoAt(0)), 10);
    rollout("b/rollout-2.jsonl", header("/work/other/", isoAt(0)), 20);
    EXPECT_EQ(find("/work/proj/", 0), std::nullopt);
    EXPECT_EQ(find("/work/other", 0), std::nullopt);
    EXPECT_EQ(find("/Work/proj", 0), std::nullopt);
    EXPECT_TRUE(find("/work/proj", 0));
    EXPECT_TRUE(find("/work/other/", 0));
}

TEST_F(CodexRolloutLocatorTest, OnlyRolloutNamesAtAnyDepthAreCandidates) {
    rollout("Rollout-upper.jsonl", header("/w", isoAt(0)), 50);
    rollout("rollout-json.json", header("/w", isoAt(0)), 40);
    rollout("rollout-upper.JSONL", header("/w", isoAt(0)), 30);
    EXPECT_EQ(find("/w", 0), std::nullopt);
    const QString deep =
        rollout("2026/03/01/.hidden/deep/rollout-x.jsonl", header("/w", isoAt(0)), 1);
    EXPECT_EQ(find("/w", 0), deep);
}

TEST_F(CodexRolloutLocatorTest, OnlyTheNewestTwentyFiveAreRead) {
    const QString target = rollout("2026/01/01/rollout-old.jsonl", header("/w", isoAt(0)), 0);
    for (int i = 0; i < 24; ++i)
        rollout(QStringLiteral("2026/02/01/rollout-%1.jsonl").arg(i), header("/x", isoAt(0)),
                100 + i);
    EXPECT_EQ(find("/w", 0), target); // the 25th

    rollout("2026/02/02/rollout-newer.jsonl", header("/x", isoAt(0)), 500);
    EXPECT_EQ(find("/w", 0), std::nullopt); // now the 26th

    touch(target, 1000); // written again: its folder did not change, its file did
    rollout("2026/01/01/rollout-sibling.jsonl", header("/y", isoAt(0)), 1);
    EXPECT_EQ(find("/w", 0), target);
}

TEST_F(CodexRolloutLocatorTest, WithoutStartTheNewestMatchIsTaken) {
    rollout("rollout-a.jsonl", header("/w", isoAt(-100000)), 10);
    const QString newest = rollout("rollout-b.jsonl", header("/w", "not a time"), 20);
    EXPECT_EQ(find("/w", std::nullopt), newest);
    // With a start time, a header time that does not parse makes that file unusable.
    EXPECT_EQ(find("/w", 0), std::nullopt);
}

TEST_F(CodexRolloutLocatorTest, IndexFollowsNewRemovedAndRewrittenFiles) {
    EXPECT_EQ(find("/w", 0), std::nullopt); // no tree at all
    const QString first = rollout("2026/03/01/rollout-a.jsonl", header("/w", isoAt(30)), 10);
    EXPECT_EQ(find("/w", 0), first);
    const QString second = rollout("2026/03/02/rollout-b.jsonl", header("/w", isoAt(3)), 20);
    EXPECT_EQ(find("/w", 0), second);
    QFile::remove(second);
    EXPECT_EQ(find("/w", 0), first);
    // The header rewritten in place (same folder, new size and time) is read again.
    writeFile(first, header("/v", isoAt(0)));
    touch(first, 40);
    EXPECT_EQ(find("/w", 0), std::nullopt);
    EXPECT_EQ(find("/v", 0), first);
    QDir(root() + "/2026").removeRecursively();
    EXPECT_EQ(find("/v", 0), std::nullopt);
}

// Changes are seen wherever they happen: a file written again deep in an old
// folder, a folder renamed, the whole tree removed and made again.
TEST_F(CodexRolloutLocatorTest, IndexSeesChangesAnywhereInTheTree) {
    const QString target = rollout("2025/01/01/rollout-old.jsonl", header("/w", isoAt(0)), 0);
    for (int i = 0; i < 25; ++i)
        rollout(QStringLiteral("2026/02/%1/rollout-%2.jsonl").arg(1 + i % 3).arg(i),
                header("/x", isoAt(0)), 100 + i);
    EXPECT_EQ(find("/w", 0), std::nullopt); // the 26th

    touch(target, 1000);
    EXPECT_EQ(find("/w", 0), target);

    ASSERT_TRUE(QDir().rename(root() + "/2025", root() + "/2024"));
    const QString moved = root() + "/2024/01/01/rollout-old.jsonl";
    EXPECT_EQ(find("/w", 0), moved);
    touch(moved, 1001); // the renamed folder is still followed
    rollout("2024/01/01/rollout-new.jsonl", header("/w", isoAt(1)), 1002);
    EXPECT_EQ(find("/w", 0), moved);

    ASSERT_TRUE(QDir(root()).removeRecursively());
    EXPECT_EQ(find("/w", 0), std::nullopt);
    const QString again = rollout("2027/01/01/rollout-again.jsonl", header("/w", isoAt(2)), 5);
    EXPECT_EQ(find("/w", 0), again);
}

// A growing rollout keeps its header; a header line still without its line
// feed is read again when the file grows, since the line may change.
TEST_F(CodexRolloutLocatorTest, GrowingRolloutsKeepOrChangeTheirHeader) {
    const QString grown = rollout("a/rollout-grown.jsonl", header("/w", isoAt(0)), 10);
    EXPECT_EQ(find("/w", std::nullopt), grown);
    QFile file(grown);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("{\"type\":\"response_item\",\"payload\":{}}\n");
    file.close();
    EXPECT_EQ(find("/w", std::nullopt), grown);

    const QString open = rollout("b/rollout-open.jsonl", header("/v", isoAt(0)).chopped(1), 20);
    EXPECT_EQ(find("/v", std::nullopt), open);
    QFile cut(open);
    ASSERT_TRUE(cut.open(QIODevice::Append));
    cut.write("trailing\n"); // the header line is no longer JSON
    cut.close();
    EXPECT_EQ(find("/v", std::nullopt), std::nullopt);
}

TEST_F(CodexRolloutLocatorTest, FoldersAndFifosNamedLikeRolloutsReadAsAbsent) {
    QDir().mkpath(root() + "/rollout-dir.jsonl");
    const QString fifo = root() + "/rollout-fifo.jsonl";
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString real = rollout("x/rollout-real.jsonl", header("/w", isoAt(0)), -100);
    EXPECT_EQ(find("/w", 0), real);
}

// A new session in the same Codex process writes a new rollout, which the
// process holds open: the newest it holds below the root wins over the start
// rule, which still serves a process that holds none.
TEST_F(CodexRolloutLocatorTest, TheNewestRolloutTheProcessHoldsOpenWins) {
    const QString first = rollout("2026/03/01/rollout-first.jsonl", header("/w", isoAt(1)), 10);
    const QString second = rollout("2026/03/01/rollout-second.jsonl", header("/w", isoAt(300)), 20);
    const QString outside =
        writeFile(home.file("elsewhere/rollout-outside.jsonl"), header("/w", isoAt(500)));
    QProcess codex;
    codex.start("/bin/sh", {"-c",
                            "exec 3<\"$3\"; echo ready; read x; exec 4>>\"$1\"; echo first; "
                            "read y; exec 5>>\"$2\"; echo second; read z",
                            "sh", first, second, outside});
    ASSERT_TRUE(codex.waitForStarted());
    QByteArray said;
    const auto heard = [&](const char* word) {
        return test::waitUntil([&] {
            said += codex.readAllStandardOutput();
            return said.contains(word);
        });
    };
    const auto held = [&] {
        const auto found =
            CodexRollouts::rollout("/w", double(kBase), std::nullopt, qint32(codex.processId()));
        return found ? QFileInfo(*found).canonicalFilePath() : QString();
    };
    const auto canonical = [](const QString& path) { return QFileInfo(path).canonicalFilePath(); };

    ASSERT_TRUE(heard("ready"));
    EXPECT_EQ(held(), canonical(first)); // by the start rule: nearest the process start
    codex.write("\n");
    ASSERT_TRUE(heard("first"));
    EXPECT_EQ(held(), canonical(first));
    codex.write("\n");
    ASSERT_TRUE(heard("second"));
    EXPECT_EQ(held(), canonical(second));
    codex.write("\n");
    codex.closeWriteChannel();
    EXPECT_TRUE(codex.waitForFinished());
}

TEST(CodexRolloutHeader, FirstUsableSessionMetaLineDecides) {
    const QByteArray bytes = "not json\n"
                             "[1]\n"
                             "{\"type\":\"session_meta\",\"payload\":\"text\"}\n"
                             "{\"type\":\"response_item\",\"payload\":{\"cwd\":\"/no\"}}\n"
                             "{\"type\":\"session_meta\",\"payload\":{\"cwd\":\"/yes\","
                             "\"timestamp\":\"2026-03-01T12:00:00Z\"}}\n"
                             "{\"type\":\"session_meta\",\"payload\":{\"cwd\":\"/later\"}}\n";
    const auto meta = CodexRollouts::sessionMetaOfBytes(bytes);
    EXPECT_EQ(meta.cwd, QStringLiteral("/yes"));
    EXPECT_EQ(meta.startedAt, double(kBase));
    EXPECT_EQ(meta.headerLength,
              bytes.indexOf("\n{\"type\":\"session_meta\",\"payload\":{\"cwd\":\"/later") + 1);

    const auto noCwd =
        CodexRollouts::sessionMetaOfBytes("{\"type\":\"session_meta\",\"payload\":{\"cwd\":3}}");
    EXPECT_EQ(noCwd.cwd, std::nullopt);
    EXPECT_EQ(noCwd.startedAt, std::nullopt);
}

TEST(CodexRolloutHeader, TimestampsWithAndWithoutFraction) {
    EXPECT_EQ(CodexRollouts::parseTimestamp("2026-03-01T12:00:00.250Z"), kBase + 0.25);
    EXPECT_EQ(CodexRollouts::parseTimestamp("2026-03-01T14:00:00+02:00"), double(kBase));
    EXPECT_EQ(CodexRollouts::parseTimestamp("2026-03-01T12:00:00"), std::nullopt);
    EXPECT_EQ(CodexRollouts::parseTimestamp("2026-03-01T12:00:00Z trailing"), std::nullopt);
}

QByteArray item(const QByteArray& payload) {
    return "{\"type\":\"response_item\",\"payload\":" + payload + "}\n";
}

TEST(CodexRolloutReader, MessagesToolsAndOutputs) {
    const QByteArray bytes =
        header("/w", isoAt(0)) + "\n" +
        item(
            R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>cwd</environment_context>"}]})") +
        item(
            R"({"type":"message","role":"user","content":[{"text":" first "},{"type":"image"},{"text":"second\n"}]})") +
        item(R"({"type":"function_call_output","call_id":"early","output":"before its call"})") +
        item(
            R"({"type":"function_call","name":"shell_command run","arguments":"{\"command\":[\"ls\",\"-la\",\"/tmp\"]}","call_id":"early"})") +
        item(R"({"type":"message","role":"developer","content":"hidden"})") +
        item(R"({"type":"message","content":"no role"})") +
        item(R"({"type":"message","role":"assistant","content":"<system>x"})") +
        item(R"({"type":"message","role":"assistant","content":"  spaced  "})") +
        item(
            R"({"type":"function_call","arguments":"{\"file_path\":\"/a.txt\"}","call_id":"dup"})") +
        item(R"({"type":"function_call_output","call_id":"dup","output":"old"})") +
        item(R"({"type":"function_call_output","call_id":"dup","output":"new"})") +
        item(R"({"type":"function_call","name":"x","arguments":"{}","call_id":"none"})") +
        item(R"({"type":"function_call_output","call_id":"none"})") +
        item(R"({"type":"function_call","name":"y","arguments":"not json","call_id":"obj"})") +
        item(R"({"type":"function_call_output","call_id":"obj","output":{"k":[1,"v"]}})") +
        item(R"({"type":"reasoning","summary":[]})");
    const QList<WireChatMessage> messages = CodexRollouts::chatMessagesOfBytes(bytes);
    ASSERT_EQ(messages.size(), 6);

    // Ids and times are where the message's line starts in the file.
    const auto lineStart = [&](const char* text) {
        return bytes.lastIndexOf('\n', bytes.indexOf(text)) + 1;
    };
    EXPECT_EQ(messages[0].id, QStringLiteral("codex-%1").arg(lineStart("first")));
    EXPECT_EQ(messages[0].ts, lineStart("first"));
    EXPECT_EQ(messages[0].role, "user");
    ASSERT_EQ(messages[0].blocks.size(), 1);
    EXPECT_EQ(messages[0].blocks[0], (WireChatBlock{"text", "first \nsecond", {}, {}, {}, {}}));

    EXPECT_EQ(messages[1].id, QStringLiteral("codex-%1").arg(lineStart("shell_command run")));
    EXPECT_EQ(messages[1].role, "assistant");
    EXPECT_EQ(
        messages[1].blocks[0],
        (WireChatBlock{"tool", {}, "Shell_command Run", "ls -la /tmp", "before its call", {}}));

    EXPECT_EQ(messages[2].blocks[0].text, "  spaced  ");
    EXPECT_EQ(messages[3].blocks[0], (WireChatBlock{"tool", {}, "Tool", "/a.txt", "new", {}}));
    EXPECT_EQ(messages[4].blocks[0], (WireChatBlock{"tool", {}, "X", {}, "{}", {}}));
    EXPECT_EQ(messages[5].blocks[0], (WireChatBlock{"tool", {}, "Y", {}, "{\"k\":[1,\"v\"]}", {}}));
}

TEST(CodexRolloutReader, ToolTargetRules) {
    const struct {
        std::optional<QString> arguments;
        std::optional<QString> target;
    } cases[] = {
        {R"({"command":["a","b","c"],"path":"p"})", "a b c"},
        {R"({"command":"make all","path":"p"})", "make all"},
        {R"({"command":["a",1],"path":"p"})", "p"},
        {R"({"query":"q","pattern":"x"})", "q"},
        {R"({"pattern":"x","other":"o"})", "x"},
        {R"({"zeta":"z","alpha":"a"})", "z"},
        {R"({"zeta":1,"alpha":"a"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.value_or("<absent>").toStdString());
        EXPECT_EQ(CodexRollouts::toolTarget(c.arguments), c.target);
    }
}

TEST_F(CodexRolloutLocatorTest, UnreadableOrNotUtf8FilesGiveNothing) {
    EXPECT_TRUE(CodexRollouts::chatMessages(home.file("missing.jsonl")).isEmpty());
    const QString bad =
        writeFile(home.file("bad.jsonl"),
                  item(R"({"type":"message","role":"user","content":"hi"})") + "\xff\xfe\n");
    EXPECT_TRUE(CodexRollouts::chatMessages(bad).isEmpty());
    const QString good = writeFile(home.file("good.jsonl"),
                                   item(R"({"type":"message","role":"user","content":"hi"})"));
    EXPECT_EQ(CodexRollouts::chatMessages(good).size(), 1);
}

QByteArray userMessage(const QByteArray& text) {
    return item(R"({"type":"message","role":"user","content":")" + text + R"("})");
}

// Where a read of the last `window` bytes starts: the first whole line in them.
qint64 windowStart(const QByteArray& bytes, qint64 window) {
    if (bytes.size() <= window)
        return 0;
    const qint64 from = bytes.size() - window - 1;
    return bytes.indexOf('\n', from) + 1;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// `from` rewritten as `to` (the same size) in place, as an editor fixing a
// line does; with `timePutBack` the file's times are set back afterwards, to
// the nanosecond, so only the change time tells.
void rewriteInPlace(const QString& path, const QByteArray& from, const QByteArray& to,
                    bool timePutBack) {
    const QByteArray native = QFile::encodeName(path);
    struct stat before {};
    ASSERT_EQ(::stat(native.constData(), &before), 0);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(fileBytes(path).indexOf(from));
        file.write(to);
    }
    if (timePutBack) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
    }
}

// A rollout of ten prompts, the sixth of them "alpha".
QByteArray tenMessagesWithAlpha() {
    QByteArray bytes = header("/w", isoAt(0));
    for (int i = 0; i < 10; ++i)
        bytes += userMessage(i == 5 ? "alpha" : "padding message " + QByteArray::number(i));
    return bytes;
}

// A rollout over the window is read once from the window's first whole line;
// while it only grows, later reads parse only what was added, so the messages
// keep their ids and the new ones follow. Written anew, it is read anew.
TEST_F(CodexRolloutLocatorTest, AGrowingRolloutOverTheWindowGivesTheNewMessages) {
    constexpr qint64 kWindow = 2048;
    CodexRolloutReader reader(kWindow);
    const QString path = home.file("rollout.jsonl");
    QByteArray bytes = header("/w", isoAt(0));
    for (int i = 0; i < 40; ++i)
        bytes += userMessage("question " + QByteArray::number(i));
    writeFile(path, bytes);
    qint64 start = windowStart(bytes, kWindow);
    ASSERT_GT(start, 0);
    // What a read of the whole file from `start` gives, as far as a chat sync sends.
    const auto expected = [&] {
        const QList<WireChatMessage> all =
            CodexRollouts::chatMessagesOfBytes(fileBytes(path).mid(start), start);
        return all.mid(qMax<qsizetype>(0, all.size() - 300));
    };
    const QList<WireChatMessage> first = reader.read(path);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first, expected());

    QByteArray many;
    for (int i = 0; i < 40; ++i)
        many += userMessage("burst " + QByteArray::number(i));
    const struct {
        const char* name;
        bool rewrite;
        QByteArray bytes;
    } steps[] = {
        {"one message", false, userMessage("the newest")},
        {"a call", false,
         item(
             R"({"type":"function_call","name":"shell","arguments":"{\"command\":\"ls\"}","call_id":"c1"})")},
        {"its output", false,
         item(R"({"type":"function_call_output","call_id":"c1","output":"a b"})")},
        {"an output before its call", false,
         item(R"({"type":"function_call_output","call_id":"c2","output":"early"})")},
        {"the call", false, item(R"({"type":"function_call","name":"x","call_id":"c2"})")},
        {"a line not ended yet", false, userMessage("half").chopped(1)},
        {"the line ended", false, "\n"},
        {"more than the window at once", false, many},
        {"written anew", true, header("/w", isoAt(1)) + userMessage("fresh")},
        {"a line that is not UTF-8", false, userMessage("\xff")},
        {"more after it", false, userMessage("fine")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        test::writeOrAppend(path, step.bytes, step.rewrite);
        if (step.rewrite || step.bytes.size() > kWindow)
            start = windowStart(fileBytes(path), kWindow);
        EXPECT_EQ(reader.read(path), expected());
    }
}

// A rollout cut inside a character keeps its finished messages, and the
// messages keep their ids when the file grows or another reader reads it
// from elsewhere (the window of a reader made afresh).
TEST_F(CodexRolloutLocatorTest, ACutCharacterWaitsAndIdsStayPut) {
    constexpr qint64 kWindow = 2048;
    CodexRolloutReader reader(kWindow);
    const QString path = home.file("rollout.jsonl");
    QByteArray bytes = header("/w", isoAt(0));
    for (int i = 0; i < 30; ++i)
        bytes += userMessage("question " + QByteArray::number(i));
    writeFile(path, bytes);
    const QList<WireChatMessage> finished = reader.read(path);
    ASSERT_FALSE(finished.isEmpty());

    const QByteArray last = userMessage("caf\xc3\xa9");
    const qsizetype cut = last.indexOf('\xc3') + 1;
    test::writeOrAppend(path, last.left(cut), false);
    EXPECT_EQ(reader.read(path), finished);
    test::writeOrAppend(path, last.mid(cut), false);
    const QList<WireChatMessage> grown = reader.read(path);
    ASSERT_EQ(grown.size(), finished.size() + 1);
    EXPECT_EQ(grown.first(finished.size()), finished);
    EXPECT_EQ(grown.last().blocks[0].text, QStringLiteral("caf\u00e9"));

    // Read afresh over a window that starts later, the messages both reads
    // hold have the same ids.
    CodexRolloutReader fresh(kWindow / 2);
    const QList<WireChatMessage> later = fresh.read(path);
    ASSERT_FALSE(later.isEmpty());
    ASSERT_LT(later.size(), grown.size());
    EXPECT_EQ(later, grown.last(later.size()));
}

// Fixed in place at the same size with its modification time put back: the
// change time tells, and the fixed text is shown.
TEST_F(CodexRolloutLocatorTest, ASameSizeFixWithItsTimePutBackIsReadAnew) {
    CodexRolloutReader reader(CodexRollouts::kTailBytes);
    const QString path = home.file("rollout.jsonl");
    writeFile(path, tenMessagesWithAlpha());
    ASSERT_EQ(reader.read(path).size(), 10);

    ASSERT_NO_FATAL_FAILURE(rewriteInPlace(path, "alpha", "omega", true));
    const QList<WireChatMessage> messages = reader.read(path);
    ASSERT_EQ(messages.size(), 10);
    EXPECT_EQ(messages[5].blocks[0].text, QStringLiteral("omega"));
}

// A change in place followed by an append before the next read: the file
// grew and its times are an append's, yet the fixed text is shown.
TEST_F(CodexRolloutLocatorTest, AChangeInPlaceThenAnAppendIsReadAnew) {
    for (const bool timePutBack : {false, true}) {
        SCOPED_TRACE(timePutBack ? "time put back" : "time left");
        CodexRolloutReader reader(CodexRollouts::kTailBytes);
        const QString path = home.file("rollout.jsonl");
        writeFile(path, tenMessagesWithAlpha());
        ASSERT_EQ(reader.read(path).size(), 10);
        ASSERT_NO_FATAL_FAILURE(rewriteInPlace(path, "alpha", "omega", timePutBack));
        test::appendFile(path, userMessage("the newest"));
        const QList<WireChatMessage> messages = reader.read(path);
        ASSERT_EQ(messages.size(), 11);
        EXPECT_EQ(messages[5].blocks[0].text, QStringLiteral("omega"));
        EXPECT_EQ(messages, CodexRollouts::chatMessagesOfBytes(fileBytes(path)));
    }
}

// A header rewritten in place at the same size with its time put back is
// read again: the index keeps each rollout's whole stamp.
TEST_F(CodexRolloutLocatorTest, AHeaderFixedInPlaceWithItsTimePutBackIsReadAgain) {
    const QString path = rollout("a/rollout-x.jsonl", header("/one", isoAt(0)), 10);
    EXPECT_EQ(find("/one", 0), path);
    ASSERT_NO_FATAL_FAILURE(rewriteInPlace(path, "/one", "/two", true));
    EXPECT_EQ(find("/two", 0), path);
    EXPECT_EQ(find("/one", 0), std::nullopt);
}

// Twenty sessions appending in turn, each rollout read after each append as
// its chat follower reads it: every read gives what a read of the whole file
// gives, and no message changes its id.
TEST_F(CodexRolloutLocatorTest, TwentySessionsAppendingKeepTheirIds) {
    constexpr int kSessions = 20;
    QStringList paths;
    QList<QList<WireChatMessage>> shown;
    for (int i = 0; i < kSessions; ++i) {
        QByteArray bytes = header("/w" + QString::number(i), isoAt(i));
        for (int m = 0; m < 3; ++m)
            bytes += userMessage("session " + QByteArray::number(i) + " message " +
                                 QByteArray::number(m));
        paths.append(writeFile(home.file(QStringLiteral("s%1/rollout-s.jsonl").arg(i)), bytes));
        shown.append(CodexRollouts::chatMessages(paths.last()));
        ASSERT_EQ(shown.last().size(), 3);
    }
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kSessions; ++i) {
            SCOPED_TRACE(QStringLiteral("round %1, session %2").arg(round).arg(i).toStdString());
            test::appendFile(paths[i], userMessage("more " + QByteArray::number(round)));
            const QList<WireChatMessage> read = CodexRollouts::chatMessages(paths[i]);
            EXPECT_EQ(read, CodexRollouts::chatMessagesOfBytes(fileBytes(paths[i])));
            ASSERT_EQ(read.size(), shown[i].size() + 1);
            EXPECT_EQ(read.first(shown[i].size()), shown[i]);
            shown[i] = read;
        }
    }
}

} // namespace
