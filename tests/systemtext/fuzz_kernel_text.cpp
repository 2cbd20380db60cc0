// Fuzz entry: arbitrary bytes as each /proc and /sys text the agent reads.
// Nothing may crash, and what parses must hold together.
#include "systemtext/kernel_text.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle::KernelText;
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));

    for (const auto& ticks : parseProcessorTicks(text))
        if (ticks.processor < 0)
            std::abort();
    const MemoryInfo memory = parseMemoryInfo(text);
    for (const auto& figure : {memory.total, memory.available, memory.free, memory.inactive})
        if (figure && *figure < 0)
            std::abort();
    if (const auto available = availableMemory(memory); available && *available < 0)
        std::abort();
    parseDiskBytes(text, {QStringLiteral("sda"), QStringLiteral("nvme0n1")});
    parseNetworkBytes(text);
    if (const auto uptime = parseUptime(text); uptime && !(*uptime >= 0))
        std::abort();
    onBattery({parsePowerSupply(text)});
    parseWrittenChars(text);
    parseContextSwitches(text);
    for (const QString& path : parseListeningUnixSockets(text, {1, 214639}))
        if (!path.startsWith(u'/'))
            std::abort();
    for (const qint32 pid : parseProcessIds(text))
        if (pid <= 0)
            std::abort();
    socketInode(text);
    if (const auto stat = parseProcessStat(text)) {
        // The name lies inside the text, and so does the state.
        const char* begin = text.data();
        const char* end = begin + text.size();
        for (const QByteArrayView part : {stat->commandName, stat->state})
            if (part.size() > 0 && (part.data() < begin || part.data() + part.size() > end))
                std::abort();
        if (stat->state.isEmpty())
            std::abort();
        const QString terminal = pseudoTerminalPath(stat->terminalNumber);
        if (!terminal.isEmpty() && !terminal.startsWith(QLatin1String("/dev/pts/")))
            std::abort();
    }
    return 0;
}
