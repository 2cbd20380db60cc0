#include "platform/file_change_wait.h"

#include "support/temp_home.h"
#include "support/wait_limit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace vantle;

namespace {

class FileChangeWaitTest : public test::TempHomeTest {
protected:
    // Starts a wait and reports whether it has returned.
    std::shared_ptr<bool> start(std::optional<QString> path, CancelToken stop = {}) {
        auto done = std::make_shared<bool>(false);
        [](std::optional<QString> p, ManualClock& c, CancelToken token,
           std::shared_ptr<bool> flag) -> QCoro::Task<void> {
            co_await awaitFileChange(std::move(p), std::chrono::milliseconds(1000), c, token);
            *flag = true;
        }(std::move(path), clock, stop, done);
        return done;
    }
    bool settle(const std::shared_ptr<bool>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!*done && timer.elapsed() < test::kWaitLimit.count())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return *done;
    }
    QString makeFile() {
        const QString path = home.file("watched.jsonl");
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("{}\n");
        return path;
    }

    ManualClock clock;
};

TEST_F(FileChangeWaitTest, ChangesEndTheWaitAtOnce) {
    const struct {
        const char* name;
        std::function<void(const QString&)> change;
    } cases[] = {
        {"append",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::Append);
             f.write("more\n");
         }},
        {"delete", [](const QString& p) { QFile::remove(p); }},
        {"rename", [this](const QString& p) { QFile::rename(p, home.file("moved")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeFile();
        auto done = start(path);
        QCoreApplication::processEvents();
        EXPECT_FALSE(*done);
        c.change(path);
        EXPECT_TRUE(settle(done));
        EXPECT_EQ(clock.pendingSleepers(), 0);
    }
}

TEST_F(FileChangeWaitTest, WithoutChangeOrFileItIsThePlainTimeout) {
    for (const std::optional<QString>& path :
         {std::optional(makeFile()), std::optional(home.file("missing")),
          std::optional<QString>()}) {
        auto done = start(path);
        QCoreApplication::processEvents();
        EXPECT_FALSE(*done);
        clock.advance(std::chrono::milliseconds(999));
        EXPECT_FALSE(*done);
        clock.advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(settle(done));
    }
}

TEST_F(FileChangeWaitTest, AStoppedOwnerEndsTheWaitAtOnce) {
    for (const std::optional<QString>& path :
         {std::optional(makeFile()), std::optional(home.file("missing")),
          std::optional<QString>()}) {
        CancelToken stop;
        auto done = start(path, stop);
        QCoreApplication::processEvents();
        EXPECT_FALSE(*done);
        stop.cancel();
        EXPECT_TRUE(*done);
        EXPECT_EQ(clock.pendingSleepers(), 0);

        CancelToken stopped;
        stopped.cancel();
        EXPECT_TRUE(*start(path, stopped));
        EXPECT_EQ(clock.pendingSleepers(), 0);
    }
}

} // namespace
