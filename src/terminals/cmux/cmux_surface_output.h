#pragma once

#include "terminals/polled_output.h"

#include <QString>

#include <optional>

namespace vantle {

class CmuxClient;

// A cmux surface, read whole: a backfill, then a read every 0.2 s reporting
// what changed.
class CmuxSurfaceOutput final : public PolledOutput {
public:
    CmuxSurfaceOutput(PTYSession& pty, CmuxClient* cmux, QString surface);

    const char* name() const override { return "cmux surface"; }

    const QString& surfaceID() const { return surface_; }

    // The surface of the first cmux workspace named after the folder: its
    // name, its path, its path from home or its last components, compared
    // whole.
    static QCoro::Task<std::optional<QString>> findSurface(CmuxClient* cmux, QString cwd);
    static bool workspaceMatches(const QString& workspace, const QString& cwd, const QString& home);

private:
    QCoro::Task<QString> read() override;
    QCoro::Task<void> backfill() override;

    CmuxClient* const cmux_;
    const QString surface_;
};

} // namespace vantle
