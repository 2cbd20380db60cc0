#include "terminals/output_chunk.h"

namespace vantle {

QString OutputChunk::rawValue(StreamKind kind) {
    return kind == StreamKind::stdout ? QStringLiteral("stdout") : QStringLiteral("stderr");
}

std::optional<OutputChunk::StreamKind> OutputChunk::streamKind(const QString& raw) {
    if (raw == QLatin1String("stdout"))
        return StreamKind::stdout;
    if (raw == QLatin1String("stderr"))
        return StreamKind::stderr;
    return std::nullopt;
}

} // namespace vantle
