// Fuzz entry: bytes as the installed hook script, which the user may have
// edited, read for the interpreter its first line names.
#include "services/hook_script_installer.h"
#include "support/fuzz_require.h"

#include <QFile>

#include <cstdint>

using vantle::test::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto interpreter = vantle::HookScriptInstaller::interpreterOf(bytes);
    if (interpreter) {
        require(interpreter->startsWith(QLatin1Char('/')), "not an absolute path");
        require(!interpreter->contains(QLatin1Char(' ')) && !interpreter->contains(QChar(0)),
                "more than one path");
        require(bytes.startsWith("#!" + QFile::encodeName(*interpreter) + "\n"),
                "not the first line's program");
    }
    return 0;
}
