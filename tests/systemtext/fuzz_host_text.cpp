// Fuzz entry: arbitrary bytes as /etc/os-release, /etc/machine-info and a
// machine name. Nothing may crash, and a value found is never empty.
#include "systemtext/host_text.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle::HostText;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));

    for (const char* key : {"PRETTY_NAME", "PRETTY_HOSTNAME", "NAME", ""})
        if (const auto value = parseKeyValueFile(text, QString::fromLatin1(key));
            value && value->isEmpty())
            std::abort();
    const QString machine = QString::fromUtf8(text);
    if (architectureName(machine).isEmpty() != machine.isEmpty())
        std::abort();
    return 0;
}
