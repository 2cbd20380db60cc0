#include "scan_fixture.h"

#include "appinfo/app_paths.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantle::test {

ScanFixture::~ScanFixture() {
    for (int fd : sockets_)
        ::close(fd);
}

QString ScanFixture::writeManifest(const QString& id, const QString& tty, qint32 pid,
                                   const QString& folderPath) {
    const QString dir = folderPath.isEmpty() ? AppPaths::vantleSessionsDirectory() : folderPath;
    QDir().mkpath(dir);
    const QString socket = dir + "/" + id + ".sock";
    sockets_.push_back(listenAt(socket));
    QFile file(dir + "/" + id + ".json");
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"id":"%1","pty_tty":"%2","cwd":"/","command":"claude",)"
                              R"("agent_kind":"claude","socket_path":"%3","pid":%4,"ts":1})")
                   .arg(id, tty, socket)
                   .arg(pid)
                   .toUtf8());
    return socket;
}

const ProcessInfo* reportOf(const QList<ProcessInfo>& reports, qint32 pid) {
    for (const ProcessInfo& info : reports)
        if (info.pid == pid)
            return &info;
    return nullptr;
}

int listenAt(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(addr.sun_path, bytes.constData(),
                std::min<size_t>(bytes.size(), sizeof addr.sun_path - 1));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path.toStdString();
    ::listen(fd, 4);
    return fd;
}

} // namespace vantle::test
