#pragma once

#include "runtime/cancel_token.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdio>
#include <functional>

class QSocketNotifier;

namespace vantle {

// Whether `stream` writes to a terminal (not a file or a pipe).
bool streamIsTerminal(std::FILE* stream);

// Lines typed into the program's console (standard input, or another
// descriptor for tests), one callback per line, read as they come without
// blocking the main thread. A terminal is read only while this program's job
// holds it, so a background job is never stopped for reading it. At the end
// of the input (or a read error) it stops listening; a line longer than
// `kMaxLine` is dropped whole. The descriptor is not closed. Main thread.

class ConsoleLines : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLine = 1024;
    static constexpr std::chrono::seconds kBackgroundCheck{1};

    explicit ConsoleLines(int descriptor = 0, QObject* parent = nullptr);
    ~ConsoleLines() override;

    std::function<void(const QString&)> onLine;
    bool listening() const;

private:
    void readSome();

    int descriptor_;
    // A terminal is read through an opening of its own that never waits:
    // the shell or another job may take a line the notifier announced.
    int reading_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray partial_;
    bool overlong_ = false;
    bool ended_ = false;
    CancelToken waits_;
};

} // namespace vantle
