// Fuzz entry: arbitrary bytes as replies of cmux's control socket. Parsers
// must never crash, and a reply that is one JSON object must count as whole.
#include "discovery/status_glyphs.h"
#include "support/fuzz_require.h"
#include "terminals/cmux/cmux_socket.h"
#include "terminals/cmux/cmux_surface_output.h"

#include <QDir>
#include <QJsonDocument>

#include <cstdint>

using namespace vantle;
using vantle::test::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);

    for (const CmuxWorkspace& workspace : CmuxClient::parseWorkspaces(text)) {
        require(workspace.uuid.size() == 36, "a workspace id that is no UUID");
        require(!workspace.name.isEmpty(), "a workspace without a name");
        // The surface search takes a workspace only when it names this very
        // folder, whole.
        const QString name = QDir::cleanPath(workspace.name.trimmed());
        require(!CmuxSurfaceOutput::workspaceMatches(workspace.name, "/home/a/src/api", "/home/a") ||
                    name == "api" || name == "~/src/api" ||
                    QStringLiteral("/home/a/src/api").endsWith("/" + name) ||
                    name == "/home/a/src/api",
                "a workspace taken by a part of the folder name or another folder");
    }
    for (const QString& surface : CmuxClient::parseSurfaces(text))
        require(surface.size() == 36, "a surface id that is no UUID");
    CmuxClient::refusesAccess(text);
    const QString stripped = stripStatusGlyphs(text);
    require(stripStatusGlyphs(stripped) == stripped, "stripping glyphs twice changes the text");
    ProcessScanner::hasStatusGlyph(text);

    // A reading that stopped too early would cut a reply short.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject())
        require(CmuxClient::holdsWholeJsonObject(bytes), "a whole JSON object not seen as whole");
    CmuxClient::resultOf(bytes);
    return 0;
}
