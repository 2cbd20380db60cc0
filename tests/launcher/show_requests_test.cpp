#include "launcher/show_requests.h"

#include "platform/clock.h"
#include "support/coro_test.h"
#include "support/descriptor_squeeze.h"
#include "support/temp_home.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class ShowRequestsTest : public TempHomeTest {
protected:
    ManualClock clock;
    ScopedClock installed{clock};
};

} // namespace

// An accept that finds no descriptor free closes Qt's local server; a later
// second start must still be able to show the window.
TEST_F(ShowRequestsTest, TheSocketListensAgainAfterAnAcceptFailed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs every descriptor, which the sanitizers' runtime uses too";
#endif
    const QString path = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/show.socket";
    int shown = 0;
    ShowRequests requests(path, [&] { ++shown; });
    ASSERT_TRUE(requests.listening());
    ASSERT_TRUE(ShowRequests::ask(path, 5s));
    ASSERT_TRUE(waitUntil([&] { return shown == 1; }));

    // Made while descriptors are free, connected once none is.
    const int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(raw, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    DescriptorSqueeze squeeze;
    ASSERT_TRUE(squeeze.leaveNoneFree());
    const int connected =
        ::connect(raw, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const bool closed = waitUntil([&] { return !requests.listening(); });
    squeeze.restore();
    ::close(raw);
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(closed) << "the accept did not fail";

    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return requests.listening(); }));
    ASSERT_TRUE(ShowRequests::ask(path, 5s));
    EXPECT_TRUE(waitUntil([&] { return shown == 2; }));
}

// Agents of two homes that share a runtime folder: a start for one home asks
// its own agent, and never takes the socket of the other.
TEST_F(ShowRequestsTest, EachHomeHasASocketOfItsOwnInASharedFolder) {
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString pathA = ShowRequests::pathIn(folder, "/home/a");
    const QString pathB = ShowRequests::pathIn(folder, "/home/b");
    EXPECT_NE(pathA, pathB);
    EXPECT_EQ(ShowRequests::pathIn(folder, "/home/a"), pathA);
    EXPECT_LT(QFile::encodeName(pathA).size(), 100) << "a socket's address is short";

    int shownA = 0;
    int shownB = 0;
    ShowRequests agentB(pathB, [&] { ++shownB; });
    ASSERT_TRUE(agentB.listening());
    ShowRequests agentA(pathA, [&] { ++shownA; });
    ASSERT_TRUE(agentA.listening());
    EXPECT_TRUE(agentB.listening());

    ASSERT_TRUE(ShowRequests::ask(pathA, 5s));
    ASSERT_TRUE(waitUntil([&] { return shownA == 1; }));
    ASSERT_TRUE(ShowRequests::ask(pathB, 5s));
    ASSERT_TRUE(waitUntil([&] { return shownB == 1; }));
    EXPECT_EQ(shownA, 1);
}
