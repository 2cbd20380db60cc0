// Fuzz entry: bytes as the output of the user's login shell asked for its
// environment, start-up files' text and all.
#include "services/user_search_path.h"
#include "support/fuzz_require.h"

#include <cstdint>

using vantle::test::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto path = vantle::UserSearchPath::fromEnvironmentDump(bytes);
    if (path) {
        require(!path->contains(QChar(0)), "the path runs past its entry");
        require(bytes.contains(path->toUtf8()) || path->contains(QChar::ReplacementCharacter),
                "the path is not in the output");
    }
    vantle::UserSearchPath::isSystemOnly(path.value_or(QString()));
    return 0;
}
