#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace vantle {

// Turns SIGINT and SIGTERM into a call on the main thread (through a pipe that
// the signal handler writes to), and ignores SIGPIPE so that a write to a
// socket whose peer has gone returns an error instead of ending the process.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(std::function<void()> onQuit, QObject* parent = nullptr);
    ~QuitSignals() override;

    // From the start of the program: a quit asked before the application is
    // up waits in the pipe and is answered then, instead of ending the
    // program half started.
    static void catchEarly();
    static void ignoreBrokenPipe();

private:
    std::function<void()> onQuit_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace vantle
