// The cmux control-socket client against a stand-in cmux server, its reply
// parsers, and the cmux password settings.
#include "discovery/session_registry.h"
#include "discovery/status_glyphs.h"
#include "support/platform/memory_secret_store.h"
#include "support/coro_test.h"
#include "support/fake_cmux.h"
#include "support/planted_files.h"
#include "support/temp_home.h"
#include "terminals/cmux/cmux_settings_store.h"
#include "terminals/cmux/cmux_socket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantle {
namespace {

const QString kWs1 = "6F1A2B3C-0000-4000-8000-000000000001";
const QString kWs2 = "6f1a2b3c-0000-4000-8000-000000000002";
const QString kS1 = "A0000000-0000-4000-8000-00000000000A";
const QString kS2 = "B0000000-0000-4000-8000-00000000000B";

TEST(CmuxReplies, WorkspaceAndSurfaceLists) {
    const QString reply = "  \u2819 " + kWs1 + " \u2733 my project\n" + "* " + kWs2 + "\n" +
                          "no uuid here\n" + "\t\n" + "1: " + kWs1.toLower() + "\t name \t\n";
    const QList<CmuxWorkspace> expected{
        {kWs1, "my project"}, {kWs2, kWs2}, {kWs1.toLower(), "name"}};
    EXPECT_EQ(CmuxClient::parseWorkspaces(reply), expected);
    EXPECT_EQ(CmuxClient::parseSurfaces("  0: " + kS1 + " terminal\nnothing\n1: " + kS2),
              (QStringList{kS1, kS2}));
    EXPECT_TRUE(CmuxClient::parseWorkspaces("").isEmpty());

    // Only a line that names no workspace can refuse.
    EXPECT_TRUE(CmuxClient::refusesAccess("ERROR: Access denied \u2014 send auth first"));
    EXPECT_TRUE(CmuxClient::refusesAccess(kWs1 + " api\nplease send auth"));
    EXPECT_FALSE(CmuxClient::refusesAccess(kWs1 + " Access denied (a workspace name)"));
    EXPECT_FALSE(CmuxClient::refusesAccess("access denied"));
}

TEST(CmuxReplies, StatusGlyphs) {
    const QList<std::pair<QString, QString>> stripped{
        {"\u2714 \u2819 \u2733 api", "api"},
        {"api \u2733", "api \u2733"},
        {"\tapi", "\tapi"},
        {"\u2733\ufe0f api",
         "\u2733\ufe0f api"}, // with a variation selector it is another character
        {"\u2717", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : stripped)
        EXPECT_EQ(stripStatusGlyphs(text), expected) << text.toStdString();
    EXPECT_TRUE(ProcessScanner::hasStatusGlyph("done \u2733 now"));
    EXPECT_TRUE(ProcessScanner::hasStatusGlyph("\u2826"));
    EXPECT_FALSE(ProcessScanner::hasStatusGlyph("\u2714 done")) << "a check mark is no status";
    EXPECT_FALSE(ProcessScanner::hasStatusGlyph("\u2733\ufe0f"));
}

TEST(CmuxReplies, WholeJsonObjectsAndResults) {
    const QList<std::pair<QByteArray, bool>> whole{
        {R"({"id":1,"result":{"text":"a}b"}})", true},
        {R"(  {"id":1,"result":{"text":"a\"}"}})", true},
        {R"({"id":1,"result":{"text":"a\\"}})", true},
        {R"({"id":1,"result":{"text":"a\"}"})", false},
        {R"({"id":1,"result":{"list":[1,{"x":2}]})", false},
        {R"({"id":1,"result":{"list":[1,{"x":2}]}})", true},
        {"{", false},
        {"[1]", false},
        {"", false},
    };
    for (const auto& [bytes, complete] : whole)
        EXPECT_EQ(CmuxClient::holdsWholeJsonObject(bytes), complete) << bytes.toStdString();

    EXPECT_EQ(CmuxClient::resultOf(R"({"id":1,"result":{"text":"hi"}})"),
              QJsonObject({{"text", "hi"}}));
    for (const QByteArray& reply :
         {QByteArray(R"({"id":1,"result":"text"})"), QByteArray(R"({"id":1,"error":{}})"),
          QByteArray("[]"), QByteArray("not json")})
        EXPECT_FALSE(CmuxClient::resultOf(reply)) << reply.toStdString();
}

class CmuxClientTest : public test::TempHomeTest {
protected:
    QString socketPath() const { return home.file("cmux.sock"); }
    std::vector<test::FakeCmux::Workspace> twoWorkspaces() const {
        return {{kWs1.toStdString(), "\u2819 api", {kS1.toStdString(), kS2.toStdString()}},
                {kWs2.toStdString(), "~/work/web", {}}};
    }
    template <typename T> T run(QCoro::Task<T> task) {
        return test::runTask(std::move(task)).value_or(T{});
    }
};

TEST_F(CmuxClientTest, SurfacesBecomeSessions) {
    test::FakeCmux cmux(socketPath().toStdString());
    ASSERT_TRUE(cmux.listening());
    cmux.setWorkspaces(twoWorkspaces());
    auto client = std::make_shared<CmuxClient>(socketPath());
    // Only cmux is asked: the other sources would see whatever else runs on
    // the machine (another test's terminal with a shell, a tmux server).
    DiscoverySources sources = DiscoverySources::standard(client);
    sources.tmux = std::make_shared<EmptyTmuxPaneSource>();
    sources.terminalTabs = std::make_shared<EmptySource>();
    sources.emulatorShells = std::make_shared<EmptySource>();
    sources.agents = std::make_shared<EmptySource>();
    SessionRegistry registry(sources);
    ASSERT_TRUE(test::runTask(registry.refresh()));

    ASSERT_EQ(registry.sessions().size(), 1) << "a workspace without surfaces gives nothing";
    const auto session = registry.sessions().first();
    EXPECT_EQ(session->stableKey(), "cmux:" + kWs1 + ":" + kS1);
    EXPECT_EQ(session->name(), "Shell \u00b7 api");
    EXPECT_EQ(session->kind(), ProcessKind::shell("cmux"));
    EXPECT_FALSE(registry.cmuxAccessDenied());
    const std::vector<std::string> expected{"list_workspaces",
                                            "list_surfaces " + kWs1.toStdString(),
                                            "list_surfaces " + kWs2.toStdString()};
    EXPECT_EQ(cmux.received(), expected);
}

TEST_F(CmuxClientTest, AuthenticatesAndShowsARefusal) {
    test::FakeCmux cmux(
        socketPath().toStdString(),
        {.password = "s3cret word", .keepOpen = false, .hang = false, .splitDelayMs = 0});
    cmux.setWorkspaces(twoWorkspaces());
    CmuxClient client(socketPath());

    // No password: refused twice over, nothing listed, the flag set.
    EXPECT_TRUE(run(client.listWorkspaces()).isEmpty());
    EXPECT_TRUE(client.accessDenied());
    for (const std::string& line : cmux.received())
        EXPECT_NE(line.rfind("auth", 0), 0u) << "no auth line without a password";

    EXPECT_FALSE(client.setPassword(QString("s3cret word\nlist_workspaces")));
    EXPECT_FALSE(client.setPassword(QString("s3cret\r")));
    EXPECT_FALSE(client.password());
    ASSERT_TRUE(client.setPassword(QString("s3cret word")));
    const QList<CmuxWorkspace> listed = run(client.listWorkspaces());
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].name, "api");
    EXPECT_FALSE(client.accessDenied()) << "a listing clears the refusal";
    const std::vector<std::string> lines = cmux.received();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "auth s3cret word");
    EXPECT_EQ(lines.back(), "list_workspaces");

    // An empty password is none: no auth, refused again.
    ASSERT_TRUE(client.setPassword(QString()));
    EXPECT_TRUE(run(client.listWorkspaces()).isEmpty());
    EXPECT_TRUE(client.accessDenied());
}

TEST_F(CmuxClientTest, EmptyOrMissingCmuxLeavesTheFlagAlone) {
    CmuxClient client(socketPath());
    EXPECT_FALSE(client.socketExists());
    EXPECT_TRUE(run(client.listWorkspaces()).isEmpty());
    EXPECT_FALSE(client.accessDenied());

    test::FakeCmux cmux(socketPath().toStdString());
    cmux.setWorkspaceReply("");
    EXPECT_TRUE(client.socketExists());
    EXPECT_TRUE(run(client.listWorkspaces()).isEmpty());
    EXPECT_EQ(cmux.connections(), 2) << "an empty list is asked for twice";
}

// A socket that someone else serves: its file belongs to another user, or
// its listener runs as another user. The client writes nothing to it.
TEST_F(CmuxClientTest, RefusesASocketServedByAnotherUser) {
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const std::string path = socketPath().toStdString();
    {
        test::FakeCmux cmux(path);
        cmux.setWorkspaces(twoWorkspaces());
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        CmuxClient client(socketPath());
        client.setPassword(QString("pw"));
        EXPECT_TRUE(run(client.listWorkspaces()).isEmpty());
        CmuxConnection connection(client);
        const auto error = connection.connect();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, CmuxError::Code::untrustedSocket);
        EXPECT_EQ(cmux.connections(), 0);
    }

    // Our file, but the listener is another user's.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
            ::listen(fd, 4) != 0)
            ::_exit(1);
        (void)!::write(report[1], "L", 1);
        const int peer = ::accept(fd, nullptr, nullptr);
        pollfd entry{peer, POLLIN, 0};
        char byte = 0;
        const bool wrote = ::poll(&entry, 1, 1000) > 0 && ::recv(peer, &byte, 1, 0) > 0;
        (void)!::write(report[1], wrote ? "W" : "-", 1);
        ::_exit(0);
    }
    char state = 0;
    ASSERT_EQ(::read(report[0], &state, 1), 1);
    ASSERT_EQ(state, 'L');
    CmuxClient client(socketPath());
    client.setPassword(QString("pw"));
    CmuxConnection connection(client);
    const auto error = connection.connect();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CmuxError::Code::untrustedSocket);
    EXPECT_TRUE(error->message(socketPath()).contains(socketPath()));
    connection.close();
    ASSERT_EQ(::read(report[0], &state, 1), 1);
    EXPECT_EQ(state, '-') << "not one byte, and so no password, reached the listener";
    ::waitpid(child, nullptr, 0);
    ::close(report[0]);
    ::close(report[1]);
    ::unlink(path.c_str());
}

TEST_F(CmuxClientTest, RepliesSplitAcrossReadsAndJsonRequests) {
    test::FakeCmux cmux(socketPath().toStdString(),
                        {.password = {}, .keepOpen = false, .hang = false, .splitDelayMs = 30});
    cmux.setWorkspaces(twoWorkspaces());
    cmux.setScreenText(kS1.toStdString(), "caf\u00e9 \u2014 done\n> ");
    CmuxClient client(socketPath());
    EXPECT_EQ(run(client.listWorkspaces()).size(), 2);
    EXPECT_EQ(run(client.listSurfaces(kWs1)), (QStringList{kS1, kS2}));
    EXPECT_EQ(run(client.readText(kS1, 60)), std::optional<QString>("caf\u00e9 \u2014 done\n> "));
    EXPECT_EQ(run(client.readText(kS2, 60)), std::optional<QString>()) << "cmux gave an error";
    EXPECT_TRUE(cmux.received().back().find("\"lines\":60") != std::string::npos);
}

TEST_F(CmuxClientTest, SubmitTypesLinesWithShiftEnter) {
    test::FakeCmux cmux(socketPath().toStdString());
    CmuxClient client(socketPath());
    const std::string s = kS1.toStdString();
    auto key = [&](const char* name) { return "surface.send_key|" + std::string(name); };
    auto text = [&](const char* typed) { return "surface.send_text|" + std::string(typed); };
    auto requests = [&] {
        std::vector<std::string> seen;
        for (const std::string& line : cmux.received()) {
            const QJsonObject request =
                QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            const QJsonObject params = request.value("params").toObject();
            EXPECT_EQ(request.value("id").toInt(), 1);
            EXPECT_EQ(params.value("surface_id").toString(), kS1);
            const QString value = params.contains("key") ? params.value("key").toString()
                                                         : params.value("text").toString();
            seen.push_back(request.value("method").toString().toStdString() + "|" +
                           value.toStdString());
        }
        return seen;
    };
    EXPECT_TRUE(run(client.submit(kS1, "first\n\nsecond\r")));
    EXPECT_EQ(requests(),
              (std::vector<std::string>{key("ctrl-u"), text("first"), key("shift-enter"),
                                        key("shift-enter"), text("second\r"), key("enter")}));
    EXPECT_EQ(cmux.connections(), 1) << "one connection for the whole prompt";

    test::FakeCmux fresh(socketPath().toStdString());
    CmuxClient again(socketPath());
    EXPECT_TRUE(run(again.submit(kS1, "")));
    std::vector<std::string> seen;
    for (const std::string& line : fresh.received())
        seen.push_back(line);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[1].find("\"text\":\"\""), std::string::npos);
    EXPECT_TRUE(run(again.sendKey(kS1, "escape")));
    EXPECT_TRUE(run(again.sendText(kS1, "y")));
    (void)s;
}

TEST_F(CmuxClientTest, AHungServerCostsItsTimeLimitsAtMost) {
    test::FakeCmux cmux(socketPath().toStdString(),
                        {.password = {}, .keepOpen = false, .hang = true, .splitDelayMs = 0});
    CmuxClient client(socketPath());
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(run(client.listWorkspaces()).isEmpty());
    EXPECT_FALSE(run(client.readText(kS1, 60)));
    // Two listings of 100 ms with a pause of 100 ms, and one request of 600 ms:
    // without its limits it would wait for ever, which is what is told apart.
    EXPECT_LT(timer.elapsed(), test::kWaitLimit.count());
    EXPECT_EQ(cmux.received().size(), 3u);

    // Nothing reaches cmux after it closed: the request fails, no signal is raised.
    EXPECT_FALSE(run(CmuxClient(home.file("gone.sock")).sendText(kS1, "x")));
}

// --- the password settings ------------------------------------------------------

class CmuxSettingsTest : public test::TempHomeTest {
protected:
    void writeLegacy(const QByteArray& json) {
        QDir().mkpath(QFileInfo(StoredCmuxSettings::legacyFilePath()).path());
        QFile file(StoredCmuxSettings::legacyFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    bool legacyExists() const { return QFile::exists(StoredCmuxSettings::legacyFilePath()); }
    QString itemKey() const { return "app.vantle.agent/cmux-socket-password"; }
    void load(StoredCmuxSettings& settings) { ASSERT_TRUE(test::runTask(settings.load())); }
    void saved(StoredCmuxSettings& settings) { ASSERT_TRUE(test::runTask(settings.saved())); }

    MemorySecretStore store;
    CmuxClient client{home.file("cmux.sock")};
};

TEST_F(CmuxSettingsTest, OlderSettingsFileMovesIntoTheSecretStore) {
    writeLegacy(R"({"socketPassword":"from file","other":1})");
    {
        StoredCmuxSettings settings(store, client);
        load(settings);
        EXPECT_EQ(settings.socketPassword(), "from file");
        EXPECT_EQ(client.password(), std::optional<QString>("from file"));
        EXPECT_EQ(store.items.value(itemKey()), "from file");
        EXPECT_FALSE(legacyExists());
    }
    CmuxClient second(home.file("cmux.sock"));
    StoredCmuxSettings settings(store, second);
    load(settings);
    EXPECT_EQ(second.password(), std::optional<QString>("from file"));
}

TEST_F(CmuxSettingsTest, WhichPasswordWinsAndWhenTheFileStays) {
    struct Case {
        const char* intended;
        QByteArray legacy; // empty: no file
        std::optional<QByteArray> item;
        bool failReads = false;
        bool failWrites = false;
        QString password;
        bool fileKept;
        std::optional<QByteArray> itemAfter;
    };
    const QList<Case> cases{
        {"an item and a file: the item wins, the file is not touched",
         R"({"socketPassword":"old"})", "new", false, false, "new", true, "new"},
        {"an empty password in the file: no item, the file goes", R"({"socketPassword":""})",
         std::nullopt, false, false, "", false, std::nullopt},
        {"a file without a text password counts as none and stays", R"({"socketPassword":5})",
         std::nullopt, false, false, "", true, std::nullopt},
        {"an unreadable store: the file's password for this run, nothing replaced",
         R"({"socketPassword":"old"})", "stored", true, false, "old", true, "stored"},
        {"a store that cannot write: the file stays", R"({"socketPassword":"old"})", std::nullopt,
         false, true, "old", true, std::nullopt},
        {"an item that is no text counts as none", R"({"socketPassword":"old"})",
         QByteArray("\xff\xfe"), false, false, "old", false, "old"},
    };
    for (const Case& c : cases) {
        QFile::remove(StoredCmuxSettings::legacyFilePath());
        if (!c.legacy.isEmpty())
            writeLegacy(c.legacy);
        store.items.clear();
        if (c.item)
            store.items.insert(itemKey(), *c.item);
        store.failReads = c.failReads;
        store.failWrites = c.failWrites;
        StoredCmuxSettings settings(store, client);
        load(settings);
        saved(settings);
        EXPECT_EQ(settings.socketPassword(), c.password) << c.intended;
        EXPECT_EQ(legacyExists(), c.fileKept) << c.intended;
        EXPECT_EQ(store.items.contains(itemKey()) ? std::optional(store.items.value(itemKey()))
                                                  : std::nullopt,
                  c.itemAfter)
            << c.intended;
    }
}

// A FIFO, a link to another user's file or another user's file in place of
// the older settings file neither stalls the load nor gives the password.
TEST_F(CmuxSettingsTest, AnOlderSettingsPathHoldingNoFileOfTheUsersIsNotUsed) {
    for (const test::Planted kind :
         {test::Planted::fifo, test::Planted::foreignLink, test::Planted::foreignFile}) {
        if (!test::canPlant(kind))
            continue; // another user's file needs root
        store.items.clear();
        test::PlantedFile planted(kind, StoredCmuxSettings::legacyFilePath(),
                                  R"({"socketPassword":"theirs"})");
        ASSERT_TRUE(planted.ok()) << test::plantedName(kind);
        StoredCmuxSettings settings(store, client);
        load(settings);
        saved(settings);
        EXPECT_EQ(settings.socketPassword(), "") << test::plantedName(kind);
        EXPECT_FALSE(store.items.contains(itemKey())) << test::plantedName(kind);
    }
}

TEST_F(CmuxSettingsTest, AssigningStoresAndHandsOverThePassword) {
    StoredCmuxSettings settings(store, client);
    load(settings);
    int changes = 0;
    QObject::connect(&settings, &CmuxSettings::changed, [&] { ++changes; });

    settings.setSocketPassword("one");
    settings.setSocketPassword("two");
    saved(settings);
    EXPECT_EQ(store.items.value(itemKey()), "two") << "the last assignment stays stored";
    EXPECT_EQ(client.password(), std::optional<QString>("two"));
    EXPECT_EQ(changes, 2);

    // The same again: stored again, no change told.
    store.items.clear();
    settings.setSocketPassword("two");
    saved(settings);
    EXPECT_EQ(store.items.value(itemKey()), "two");
    EXPECT_EQ(changes, 2);

    settings.setSocketPassword("two\nlist_workspaces");
    EXPECT_EQ(settings.socketPassword(), "two");
    EXPECT_EQ(client.password(), std::optional<QString>("two"));

    settings.setSocketPassword("");
    saved(settings);
    EXPECT_FALSE(store.items.contains(itemKey()));
    EXPECT_FALSE(client.password());
}

} // namespace
} // namespace vantle
