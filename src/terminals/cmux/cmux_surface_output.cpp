// A cmux surface's output: read whole, again every 0.2 s.
#include "terminals/cmux/cmux_surface_output.h"

#include "terminals/cmux/cmux_socket.h"
#include "terminals/pty_session.h"

#include <QDir>

namespace vantle {

namespace {
constexpr int kCmuxLines = 5000;
} // namespace

CmuxSurfaceOutput::CmuxSurfaceOutput(PTYSession& pty, CmuxClient* cmux, QString surface)
    : PolledOutput(pty), cmux_(cmux), surface_(std::move(surface)) {}

bool CmuxSurfaceOutput::workspaceMatches(const QString& workspace, const QString& cwd,
                                         const QString& home) {
    const QString path = QDir::cleanPath(cwd);
    const QString folder = path.section(QLatin1Char('/'), -1);
    const QString name = workspace.trimmed();
    if (folder.isEmpty() || name.isEmpty())
        return false;
    // A workspace named after a folder by its name alone; api never matches
    // api-gateway or rapid.
    if (!name.contains(QLatin1Char('/')))
        return name == folder;
    // A name that is a path names this folder or another one with the same
    // name: ~/old/api is not ~/src/api.
    const QString named = QDir::cleanPath(name);
    if (named == path)
        return true;
    const QString homePath = QDir::cleanPath(home);
    if (named.startsWith(QLatin1Char('~')))
        return !home.isEmpty() && path.startsWith(homePath + QLatin1Char('/')) &&
               named == QLatin1Char('~') + path.mid(homePath.size());
    // A relative path (src/api) names the folder's last components.
    return !named.startsWith(QLatin1Char('/')) && path.endsWith(QLatin1Char('/') + named);
}

QCoro::Task<std::optional<QString>> CmuxSurfaceOutput::findSurface(CmuxClient* cmux, QString cwd) {
    if (cwd.isEmpty() || !cmux)
        co_return std::nullopt;
    const QString home = QDir::homePath();
    const QList<CmuxWorkspace> workspaces = co_await cmux->listWorkspaces();
    for (const CmuxWorkspace& workspace : workspaces) {
        if (!workspaceMatches(workspace.name, cwd, home))
            continue;
        const QStringList surfaces = co_await cmux->listSurfaces(workspace.uuid);
        if (surfaces.isEmpty())
            co_return std::nullopt;
        co_return surfaces.first();
    }
    co_return std::nullopt;
}

QCoro::Task<QString> CmuxSurfaceOutput::read() {
    CmuxClient* cmux = cmux_;
    const QString surface = surface_;
    if (!cmux)
        co_return QString();
    const std::optional<QString> text = co_await cmux->readText(surface, kCmuxLines);
    co_return text.value_or(QString());
}

QCoro::Task<void> CmuxSurfaceOutput::backfill() {
    const QString text = co_await read();
    if (pty_.stopped() || text.isEmpty() || text.toLower().startsWith(QLatin1String("error")))
        co_return;
    keepBackfill(text);
}

} // namespace vantle
