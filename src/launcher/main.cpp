#include "launcher/command_line.h"
#include "launcher/vantle_agent_app.h"
#include "link/device_info.h"
#include "platform/descriptor_limit.h"
#include "platform/detached_tasks.h"
#include "platform/process_memory.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

bool displayAvailable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen";
}

QStringList rawArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char** argv) {
    using vantle::CommandLine;
    const CommandLine line = CommandLine::parse(rawArguments(argc, argv));
    switch (line.action) {
    case CommandLine::Action::help: std::fputs(qPrintable(CommandLine::usage()), stdout); return 0;
    case CommandLine::Action::version:
        std::fputs(qPrintable(CommandLine::versionText()), stdout);
        return 0;
    case CommandLine::Action::error:
        std::fprintf(stderr, "vantle-agent: %s\n%s", qPrintable(line.error),
                     qPrintable(CommandLine::usage()));
        return 2;
    case CommandLine::Action::run: break;
    }

    vantle::tuneProcessHeap();
    vantle::raiseDescriptorLimit();

    qputenv("AVAHI_COMPAT_NOWARN", "1");
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // log lines reach pipes at once

    const bool headless = line.headless || !displayAvailable();
    std::unique_ptr<QCoreApplication> application;
    if (headless)
        application = std::make_unique<QCoreApplication>(argc, argv);
    else
        application = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName("vantle-agent");
    QCoreApplication::setOrganizationDomain("vantle.app");
    QCoreApplication::setApplicationVersion(vantle::DeviceInfo::appVersion());

    bool withTray = !headless && QSystemTrayIcon::isSystemTrayAvailable();
    if (!headless) {
        QApplication::setQuitOnLastWindowClosed(false);
        if (!withTray)
            std::fputs("vantle-agent: no system tray; running without the menu-bar icon\n", stderr);
    }

    // Blocks freed between live ones leave whole pages that the heap keeps:
    // with sessions coming and going all day the program would creep up
    // by a few MiB an hour. Once a minute those pages go back to the system.
    QTimer trim;
    trim.callOnTimeout(&vantle::releaseFreeMemory);
    trim.start(std::chrono::minutes(1));

    int code = 0;
    {
        vantle::VantleAgentApp app(withTray, headless, line.port);
        code = application->exec();
    }
    // Work left running on its own (a tmux or git command) ends before the
    // program does; each such command has a time limit of its own.
    vantle::DetachedTasks::drain(std::chrono::seconds(10));
    return code;
}
