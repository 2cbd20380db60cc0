// The settings file broken while the built agent runs: what the agent saves
// meanwhile (a phone's push token) reaches the file once the user fixes it,
// without anything reading a setting, and at a clean stop; a stop with the
// file still broken says what it could not save.
#include "appinfo/app_paths.h"

#include "agent_process_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class SettingsRoadTest : public AgentProcessTest {
protected:
    static void writeSettings(const QByteArray& text) {
        const QString path = AppPaths::userDefaultsFile();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        // As an editor saves: a new file renamed over the old one.
        QFile file(path + ".new");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
        file.close();
        ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(),
                           QFile::encodeName(path).constData()),
                  0);
    }
    static QByteArray settings() {
        QFile file(AppPaths::userDefaultsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // What the agent said on its console so far (its settings lines go to
    // standard error).
    QString said() {
        errors_ += QString::fromUtf8(agent.readAllStandardError());
        QFile file(console());
        return (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString()) +
               errors_;
    }
    // Sends a push token and waits until the agent has taken it in: it answers
    // with the push key once it has stored the token.
    static void sendToken(TestPhone& phone, const QString& token) {
        phone.send("push_token",
                   {{"token", token}, {"environment", "sandbox"}, {"bundleID", "app.vantle"}});
        ASSERT_TRUE(phone.waitFor("push_key", 60s)) << "the agent did not answer";
    }

    // Starts the agent and pairs `phone` with it.
    bool startPaired(TestPhone& phone) {
        const quint16 port = startListeningAgent();
        return port != 0 && pairWithAgent(phone, port);
    }
    // A clean stop, as systemd or Ctrl-C makes it.
    bool stopCleanly() {
        ::kill(pid_t(agent.processId()), SIGTERM);
        return agent.waitForFinished(60000) && agent.exitStatus() == QProcess::NormalExit &&
               agent.exitCode() == 0;
    }

private:
    QString errors_;
};

const QByteArray kBroken = "{\n  \"relayEnabled\": false,\n}\n";
const QByteArray kFixed = "{\n  \"relayEnabled\": false\n}\n";

TEST_F(SettingsRoadTest, ATokenSavedWhileTheFileIsBrokenReachesItOnceFixedAndAtAStop) {
    writeSettings(kBroken);
    TestPhone phone;
    ASSERT_TRUE(startPaired(phone));

    // Fixed while the agent runs: nothing reads a setting, the change is noticed.
    sendToken(phone, "token-while-broken");
    EXPECT_EQ(settings(), kBroken);
    writeSettings(kFixed);
    EXPECT_TRUE(waitUntil([] { return settings().contains("\"token-while-broken\""); }))
        << settings().toStdString();
    EXPECT_TRUE(waitUntil([&] { return said().contains("reads again"); })) << said().toStdString();
    EXPECT_TRUE(settings().contains("\"relayEnabled\": false"));

    // Broken again, a new token, fixed and the agent stopped at once.
    writeSettings(kBroken);
    sendToken(phone, "token-before-the-stop");
    writeSettings(kFixed);
    EXPECT_TRUE(stopCleanly());
    EXPECT_TRUE(settings().contains("\"token-before-the-stop\"")) << settings().toStdString();

    const QString told = said();
    EXPECT_EQ(told.count("has a mistake at line 2, column 24"), 2) << told.toStdString();
    EXPECT_EQ(told.count("vantle-agent: the settings file " + AppPaths::userDefaultsFile() +
                         " reads again; the changes made meanwhile are saved in it (push.env, "
                         "push.token, push.topic).\n"),
              2)
        << told.toStdString();

    // Stopped while the file is still broken: left as it is, and the stop
    // says what it could not save.
    writeSettings(kBroken);
    TestPhone second;
    ASSERT_TRUE(startPaired(second));
    sendToken(second, "token-at-a-broken-stop");
    EXPECT_TRUE(stopCleanly());
    EXPECT_EQ(settings(), kBroken);
    EXPECT_TRUE(said().contains("vantle-agent: still cannot use the settings file " +
                                AppPaths::userDefaultsFile() +
                                "; not saved: push.env, push.token, push.topic\n"))
        << said().toStdString();
}

} // namespace
