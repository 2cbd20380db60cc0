// Reads its standard input through ConsoleLines and says each line it got.
// On the line "stale" it hands the reader a readiness with nothing behind it,
// as when the shell or another job took the line the notifier announced, and
// says "stale answered" once the reader has returned. It ends at the end of
// its input with "end of input".
#include "platform/console_lines.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

using vantle::ConsoleLines;

namespace {

void say(const char* text, const QString& line = {}) {
    std::printf("%s%s\n", text, qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ConsoleLines lines(0);
    lines.onLine = [&lines](const QString& line) {
        say("line ", line);
        if (line != QLatin1String("stale"))
            return;
        auto* notifier = lines.findChild<QSocketNotifier*>();
        QCoreApplication::postEvent(notifier, new QEvent(QEvent::SockAct));
        QMetaObject::invokeMethod(
            &lines, [] { say("stale answered"); }, Qt::QueuedConnection);
    };
    QTimer ended;
    ended.callOnTimeout([&] {
        if (!lines.listening()) {
            say("end of input");
            QCoreApplication::quit();
        }
    });
    ended.start(50);
    say("ready");
    return app.exec();
}
