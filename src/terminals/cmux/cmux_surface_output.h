#pragma once

#include "terminals/output_source.h"
#include "terminals/polled_text.h"

#include <QString>

#include <optional>

namespace vantle {

class CmuxClient;

// A cmux surface, read whole: a backfill, then a read every 0.2 s reporting
// what changed.
class CmuxSurfaceOutput final : public OutputSource {
public:
    CmuxSurfaceOutput(PTYSession& pty, CmuxClient* cmux, QString surface);
    ~CmuxSurfaceOutput() override;

    const char* name() const override { return "cmux surface"; }
    QCoro::Task<void> start() override;
    void stop() override;

    const QString& surfaceID() const { return surface_; }

    // The surface of the first cmux workspace named after the folder: its
    // name, its path, its path from home or its last components, compared
    // whole.
    static QCoro::Task<std::optional<QString>> findSurface(CmuxClient* cmux, QString cwd);
    static bool workspaceMatches(const QString& workspace, const QString& cwd, const QString& home);

private:
    QCoro::Task<QString> read();
    QCoro::Task<void> backfill();

    PTYSession& pty_;
    CmuxClient* const cmux_;
    const QString surface_;
    PolledText text_;
    std::optional<CancelToken> liveTask_;
};

} // namespace vantle
