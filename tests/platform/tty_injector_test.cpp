#include "platform/pty.h"
#include "platform/tty_injector.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace vantle;

namespace {

// What the probe reports when run as `prefix... probe tty text`.
QString probe(QStringList prefix, const QString& tty, const QString& text) {
    QProcess process;
    prefix.append(QStringLiteral(TTY_INJECT_PROBE));
    const QString program = prefix.takeFirst();
    process.start(program, prefix + QStringList{tty, text});
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QByteArray readAvailable(int fd) {
    QByteArray bytes;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    return bytes;
}

} // namespace

// Typing is reported only when the kernel took every byte: a caller without
// CAP_SYS_ADMIN on a terminal that is not its own is refused at the first.
TEST(TtyInjectorTest, ReportsWhatTheKernelTookAndNothingWhenItRefuses) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the privileged path needs root";
    Pty::Pair pair = Pty::open();
    ASSERT_EQ(pair.error, Pty::Pair::Error::none);
    EXPECT_EQ(probe({}, pair.slavePath, "ls\r"), "3") << "with the capability";
    EXPECT_EQ(probe({"/usr/bin/setpriv", "--inh-caps=-all", "--bounding-set=-all"}, pair.slavePath,
                    "rm -rf\r"),
              "0")
        << "refused without it";
    EXPECT_EQ(probe({}, "/dev/pts/does-not-exist", "x"), "-1");
    EXPECT_EQ(TtyInjector::current().inject(pair.slavePath, QByteArray()), 0);
    ::fcntl(pair.slaveFD, F_SETFL, O_NONBLOCK);
    const QByteArray typed = readAvailable(pair.slaveFD);
    EXPECT_TRUE(typed.startsWith("ls")) << typed.toStdString();
    EXPECT_FALSE(typed.contains("rm")) << typed.toStdString();
    ::close(pair.masterFD);
    ::close(pair.slaveFD);
}
