// The manifest that announces a session, and the files beside it.
#include "ptw_fixture.h"
#include "support/coro_test.h"
#include "support/named_case.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

namespace vantle::test {
namespace {

using PtwManifestTest = PtwTest;

std::string line(const std::string& output, const std::string& prefix) {
    const std::size_t at = output.find(prefix);
    if (at == std::string::npos)
        return {};
    const std::size_t begin = at + prefix.size();
    return output.substr(begin, output.find("\r\n", begin) - begin);
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::lstat(path.toLocal8Bit().constData(), &st);
    return st.st_mode;
}

TEST_F(PtwManifestTest, HoldsItsKeysInOrderOnOneLineWithStringsEscaped) {
    const QString cwd = home.file(QString::fromUtf8("odd \"dir\\name\x01\t"));
    ASSERT_TRUE(QDir().mkpath(cwd));
    PtyHarness term;
    PtySpawnOptions options =
        ptw({"sh", "-c", "echo tty=$(tty); echo pid=$$; echo ready; read x", "q\"uote"});
    options.cwd = cwd.toStdString();
    const long before = static_cast<long>(std::time(nullptr));
    startReady(term, options);
    const long after = static_cast<long>(std::time(nullptr));

    const QStringList paths = manifestPaths();
    ASSERT_EQ(paths.size(), 1);
    const std::string id = QFileInfo(paths.first()).completeBaseName().toStdString();
    const std::size_t dash = id.find('-');
    ASSERT_NE(dash, std::string::npos) << id;
    const long started = std::stol(id.substr(0, dash));
    EXPECT_GE(started, before);
    EXPECT_LE(started, after);
    EXPECT_EQ(id.substr(dash + 1), std::to_string(term.pid()));

    const std::string text = readFile(paths.first());
    const long ts = onlyManifest().value("ts").toInteger();
    EXPECT_GE(ts, started);
    EXPECT_LE(ts, after);
    const std::string sessions = sessionsDir().toStdString();
    const std::string expected =
        "{\"id\":\"" + id + "\",\"pty_tty\":\"" + line(term.output(), "tty=") + "\",\"cwd\":\"" +
        home.path().toStdString() + "/odd \\\"dir\\\\name\\u0001\\u0009\"," +
        "\"command\":\"sh -c echo tty=$(tty); echo pid=$$; echo ready; read x q\\\"uote\"," +
        "\"agent_kind\":\"shell\",\"socket_path\":\"" + sessions + "/" + id + ".sock\"," +
        "\"pid\":" + line(term.output(), "pid=") + ",\"ts\":" + std::to_string(ts) + "}";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(onlyManifest().value("cwd").toString(), cwd);
}

TEST_F(PtwManifestTest, SessionFilesArePrivateEvenInALooseFolder) {
    ASSERT_TRUE(QDir().mkpath(sessionsDir()));
    ASSERT_EQ(::chmod(sessionsDir().toLocal8Bit().constData(), 0755), 0);
    PtyHarness term;
    startReady(term, ptw({"sh", "-c", "echo ready; read x"}));

    EXPECT_EQ(modeOf(sessionsDir()) & 0777, 0700u);
    EXPECT_EQ(modeOf(manifestPaths().value(0)) & 0777, 0600u);
    const mode_t socket = modeOf(onlyManifest().value("socket_path").toString());
    EXPECT_TRUE(S_ISSOCK(socket));
    EXPECT_EQ(socket & 0777, 0600u);
    // Nothing else is left in the folder (no temporary manifest).
    EXPECT_EQ(QDir(sessionsDir()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 2);
}

// The command ptw runs before the words of each case.
const std::vector<std::string> kWaiting = {"sh", "-c", "echo ready; read x"};
const std::string kWaitingText = "sh -c echo ready; read x ";

struct KindCase : NamedCase {
    std::vector<std::string> words; // after kWaiting
    const char* kind;
    std::size_t commandSize; // 0: not checked
};

class PtwAgentKindTest : public PtwTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(PtwAgentKindTest, ComesFromTheFirstWordFoundInTheCommandLine) {
    std::vector<std::string> args = kWaiting;
    args.insert(args.end(), GetParam().words.begin(), GetParam().words.end());
    PtyHarness term;
    startReady(term, ptw(args));
    const QJsonObject manifest = onlyManifest();
    EXPECT_EQ(manifest.value("agent_kind").toString().toStdString(), GetParam().kind);
    if (GetParam().commandSize) {
        EXPECT_EQ(manifest.value("command").toString().toUtf8().size(),
                  static_cast<qsizetype>(GetParam().commandSize));
    }
}

// "claude" just inside and just outside the first 2046 bytes.
const std::string kFits(2046 - kWaitingText.size() - 7, 'a');
const std::string kOverflows(2046 - kWaitingText.size() - 6, 'a');
// A two-byte character split by the cut is left out whole.
const std::string kSplit(2046 - kWaitingText.size() - 1, 'a');

INSTANTIATE_TEST_SUITE_P(
    Kinds, PtwAgentKindTest,
    ::testing::Values(
        KindCase{"NoAgentWord", {}, "shell", 0},
        KindCase{"FileNamedClaude", {"Claude.md"}, "claudeCode", 0},
        KindCase{"ClaudeWinsOverCodex", {"codex", "--model", "claude"}, "claudeCode", 0},
        KindCase{"Codex", {"CODEX"}, "codex", 0}, KindCase{"OpenCode", {"OpenCode"}, "openCode", 0},
        KindCase{"Aider", {"aider"}, "aider", 0}, KindCase{"Gemini", {"gemini"}, "geminiCLI", 0},
        KindCase{"WordInsideTheCut", {kFits, "claude"}, "claudeCode", 0},
        KindCase{"WordCutOff", {kOverflows, "claude"}, "shell", 2046},
        KindCase{"CutBetweenCharacters", {kSplit + "\xc3\xa9"}, "shell", 2045}),
    CaseName());

TEST_F(PtwManifestTest, WithoutArgumentsRunsTheUsersShellAsLoginShell) {
    const QString shell = home.file("myshell");
    QFile script(shell);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"args:$*\"; echo ready; read x\n");
    script.close();
    ASSERT_EQ(::chmod(shell.toLocal8Bit().constData(), 0755), 0);

    PtyHarness term;
    PtySpawnOptions options = ptw({});
    options.setEnv = {{"SHELL", shell.toStdString()}};
    startReady(term, options);
    EXPECT_NE(term.output().find("args:-l\r\n"), std::string::npos) << term.output();
    EXPECT_EQ(onlyManifest().value("command").toString(), shell + " -l");
}

// Without SHELL (or with it empty) the account's shell runs, as login does.
TEST_F(PtwManifestTest, WithoutShellSetRunsTheAccountsShell) {
    const struct passwd* account = ::getpwuid(::getuid());
    ASSERT_TRUE(account && account->pw_shell && *account->pw_shell);
    const QString expected = QString::fromLocal8Bit(account->pw_shell) + " -l";
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "SHELL empty" : "SHELL unset");
        PtyHarness term;
        PtySpawnOptions options = ptw({});
        if (empty)
            options.setEnv = {{"SHELL", ""}};
        else
            options.unsetEnv = {"SHELL"};
        ASSERT_TRUE(term.spawn(options)) << term.error();
        ASSERT_TRUE(waitUntil([&] { return manifestPaths().size() == 1; })) << term.output();
        EXPECT_EQ(onlyManifest().value("command").toString(), expected);
        ASSERT_TRUE(term.signal(SIGHUP));
        EXPECT_TRUE(term.waitExit());
    }
}

TEST_F(PtwManifestTest, NestedPtwWrapsAgainWithVantlePtwSet) {
    PtyHarness term;
    PtySpawnOptions options =
        ptw({PTW_PATH, "sh", "-c", "echo \"v=$VANTLE_PTW\"; echo ready; read x"});
    options.setEnv = {{"VANTLE_PTW", "0"}};
    startReady(term, options);
    EXPECT_NE(term.output().find("v=1\r\n"), std::string::npos) << term.output();
    const QStringList paths = manifestPaths();
    ASSERT_EQ(paths.size(), 2);
    EXPECT_NE(readFile(paths[0]), readFile(paths[1]));
}

TEST_F(PtwManifestTest, SocketPathTooLongForAnAddressGivesManifestWithoutSocket) {
    // Long enough that <home>/.vantle/sessions/<id>.sock cannot be bound.
    const QString longHome = home.file(QString(100, 'h'));
    ASSERT_TRUE(QDir().mkpath(longHome));
    PtyHarness term;
    PtySpawnOptions options = ptw({"sh", "-c", "echo ready; read x"});
    options.setEnv = {{"HOME", longHome.toStdString()}};
    startReady(term, options);

    const QString folder = longHome + "/.vantle/sessions";
    const QStringList paths = manifestPathsIn(folder);
    ASSERT_EQ(paths.size(), 1);
    const QString socketPath =
        paths.first().chopped(QStringLiteral(".json").size()) + QStringLiteral(".sock");
    EXPECT_GT(socketPath.toLocal8Bit().size(), 108);
    EXPECT_NE(readFile(paths.first()).find("\"socket_path\":\"" + socketPath.toStdString() + "\""),
              std::string::npos);
    // No socket anywhere, not even at a shortened path.
    EXPECT_EQ(QDir(folder)
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)
                  .size(),
              1);

    ASSERT_TRUE(term.write("\r"));
    EXPECT_EQ(term.waitExit(), 0);
    EXPECT_TRUE(manifestPathsIn(folder).isEmpty());
}

} // namespace
} // namespace vantle::test
