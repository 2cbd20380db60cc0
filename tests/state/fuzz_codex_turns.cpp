// Fuzz entry: a Codex rollout (any bytes) read by the turn tracker in two
// visits, split where the first byte says, must end where one visit of the
// whole file ends.
#include "state/transcript_probes/transcript_probes.h"
#include "support/fuzz_require.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {

void write(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode) {
    QFile file(path);
    vantle::test::require(file.open(mode), "temporary file opens");
    file.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    if (size == 0)
        return 0;
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rollout-fuzz.jsonl"));
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype cut = bytes.size() * data[0] / 255;

    QFile::remove(path);
    write(path, bytes.left(cut), QIODevice::WriteOnly);
    const auto first = TranscriptProbes::visitCodexRollout(path, std::nullopt);
    write(path, bytes.mid(cut), QIODevice::Append);
    const auto second = TranscriptProbes::visitCodexRollout(path, first.store);
    const auto whole = TranscriptProbes::visitCodexRollout(path, std::nullopt);

    test::require(second.active == whole.active, "two visits agree with one");
    const quint64 consumed = second.store  ? second.store->offset
                             : first.store ? first.store->offset
                                           : 0;
    const quint64 wholeConsumed = whole.store ? whole.store->offset : 0;
    test::require(consumed == wholeConsumed, "two visits consume what one does");
    test::require(wholeConsumed <= quint64(bytes.size()), "never past the end");
    return 0;
}
