// Fuzz entry: arbitrary bytes as OpenCode rows. Lines hold "key<TAB>data";
// those before the first empty line are messages, the rest parts.
#include "transcripts/open_code_database.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<OpenCodeDatabase::Row> messages;
    QList<OpenCodeDatabase::Row> parts;
    bool inParts = false;
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty()) {
            inParts = true;
            continue;
        }
        const qsizetype tab = line.indexOf('\t');
        OpenCodeDatabase::Row row{line.left(tab < 0 ? 0 : tab), line.mid(tab + 1)};
        (inParts ? parts : messages).append(row);
    }
    double last = -1;
    for (const WireChatMessage& message : OpenCodeDatabase::transcriptOfRows(messages, parts)) {
        // Ids follow the kept index in order; every message has a block, every
        // tool block says whether it failed.
        if (message.id != QStringLiteral("opencode-%1").arg(qint64(message.ts)) ||
            message.ts <= last || message.blocks.isEmpty())
            std::abort();
        for (const WireChatBlock& block : message.blocks) {
            if ((block.type == QLatin1String("tool")) != block.isError.has_value())
                std::abort();
        }
        last = message.ts;
    }
    return 0;
}
