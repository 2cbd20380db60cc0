// Fuzz entry: bytes as the user's files that the agent edits: Claude Code's
// settings.json (hooks registered, then taken out) and a shell start-up file
// (the managed block added, then taken out). The user's own content must come
// through unharmed, and a file that is not ours to read stays byte for byte.
#include "services/claude_hooks.h"
#include "services/shell_integration.h"
#include "support/fuzz_require.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>

using namespace vantle;
using vantle::test::require;

namespace {

const QLatin1String kHookEvents[] = {QLatin1String("PreToolUse"), QLatin1String("Notification"),
                                     QLatin1String("Stop"), QLatin1String("UserPromptSubmit"),
                                     QLatin1String("PreCompact")};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input");
    file.write(bytes);
}

// The settings object without "hooks", or nothing when the text is no object.
std::optional<QJsonObject> userPart(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QJsonObject object = document.object();
    object.remove(QStringLiteral("hooks"));
    return object;
}

void checkClaudeSettings(const QString& home, const QByteArray& bytes) {
    const QString path = QDir(home).filePath(QStringLiteral(".claude/settings.json"));
    writeAll(path, bytes);
    const auto before = userPart(bytes);
    ClaudeHooks::install(home);
    const QByteArray installed = readAll(path);
    if (!before) {
        require(installed == bytes, "a settings file that is no JSON object was changed");
        return;
    }
    require(userPart(installed) == before, "the user's settings changed on install");
    const QJsonObject hooks = QJsonDocument::fromJson(installed).object()["hooks"].toObject();
    for (const QLatin1String event : kHookEvents)
        require(ClaudeHooks::ownCommands(hooks[event].toArray()) ==
                    QStringList{ClaudeHooks::hookCommand(home)},
                "an event holds other than one entry of ours");
    ClaudeHooks::install(home);
    require(readAll(path) == installed, "a second install changed the file");
    ClaudeHooks::uninstall(home);
    const QByteArray removed = readAll(path);
    require(userPart(removed) == before, "the user's settings changed on uninstall");
    const QJsonObject left = QJsonDocument::fromJson(removed).object()["hooks"].toObject();
    for (const QLatin1String event : kHookEvents)
        require(ClaudeHooks::ownCommands(left[event].toArray()).isEmpty(),
                "an entry of ours is left after uninstall");
}

void checkShellFile(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    const QString users = ShellIntegration::stripBlock(text);
    require(ShellIntegration::stripBlock(users) == users, "stripping twice takes more");
    for (const auto family : {ShellIntegration::Family::posix, ShellIntegration::Family::fish,
                              ShellIntegration::Family::nushell}) {
        // What install writes, then what uninstall leaves: the user's lines.
        const QString installed = users + ShellIntegration::block(family);
        require(ShellIntegration::stripBlock(installed) == users,
                "adding and removing the block changed the user's lines");
        // The block's own lines turned into CRLF ones are still the block.
        QString crlf = ShellIntegration::block(family);
        crlf.replace(QLatin1String("\n"), QLatin1String("\r\n"));
        require(ShellIntegration::stripBlock(users + crlf) == users,
                "a CRLF block was not taken out alone");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir home;
    static const bool ready = QDir(home.path()).mkpath(QStringLiteral(".claude"));
    require(ready, "no temporary home");
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkClaudeSettings(home.path(), bytes);
    checkShellFile(bytes);
    return 0;
}
