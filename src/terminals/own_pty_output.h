#pragma once

#include "terminals/output_source.h"

#include <QSocketNotifier>
#include <QString>

#include <memory>
#include <optional>

namespace vantle {

class PTYSession;

// The session's own pseudo-terminal, for a shell: what its programs write
// is the output, and the last-resort input is written to its master.
class OwnPtyOutput final : public OutputSource {
public:
    // Why the pseudo-terminal did not open.
    struct Error {
        enum class Kind { openFailed, setupFailed, slaveFailed, noSlave };
        Kind kind;
        int errorNumber = 0;
        QString description() const;
    };

    explicit OwnPtyOutput(PTYSession& pty) : pty_(pty) {}
    ~OwnPtyOutput() override;

    const char* name() const override { return "own pty"; }
    // A failure leaves the session without output.
    QCoro::Task<void> start() override;
    void stop() override;
    QCoro::Task<bool> send(QByteArray bytes) override;
    QCoro::Task<bool> resize(int cols, int rows) override;

    std::optional<Error> open();
    int masterFD() const { return masterFD_; }
    int slaveFD() const { return slaveFD_; }
    const QString& slavePath() const { return slavePath_; }

private:
    void readMaster();

    PTYSession& pty_;
    int masterFD_ = -1;
    int slaveFD_ = -1;
    QString slavePath_;
    std::unique_ptr<QSocketNotifier> readTask_;
};

} // namespace vantle
