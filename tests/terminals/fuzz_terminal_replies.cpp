// Fuzz entry: bytes as other programs' replies to the terminal hosts: kitty's
// window listing, a tab's text from osascript or tmux, and a mirror's replay.
#include "terminals/app_terminal/kitty_remote.h"
#include "terminals/polled_text.h"
#include "terminals/replay_overlap.h"

#include <cstdint>
#include <cstdlib>

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    KittyRemote::windowIn(bytes, QStringLiteral("/dev/pts/1"), 3);

    const QStringList lines = PolledText::cleanLines(QString::fromUtf8(bytes));
    for (const QString& line : lines) {
        if (line.isEmpty() || line.contains(QLatin1Char('\n')))
            std::abort();
    }
    // Reads that scroll, grow and shrink: what is reported is always lines of
    // the read, one run of them, and the same read twice reports nothing new.
    PolledText text;
    text.reset(lines.mid(0, lines.size() / 2));
    const QStringList reads[] = {lines.mid(lines.size() / 3), lines, lines.mid(0, 2), lines};
    qint64 now = 0;
    for (const QStringList& read : reads) {
        now += 200;
        const QStringList reported = text.next(read, now);
        bool within = reported.isEmpty();
        for (qsizetype at = 0; !within && at + reported.size() <= read.size(); ++at)
            within = read.mid(at, reported.size()) == reported;
        if (!within || !text.next(read, now).isEmpty())
            std::abort();
    }

    // The first byte splits held output from a replay.
    const qsizetype cut =
        bytes.isEmpty() ? 0 : qsizetype(std::uint8_t(bytes[0])) % (bytes.size() + 1);
    const QByteArray held = bytes.left(cut);
    const QByteArray replay = bytes.mid(cut);
    const qsizetype k = ReplayOverlap::overlap(held, replay, ReplayOverlap::kReplayLimit);
    if (k < 0 || k > held.size() || k > replay.size() || !held.endsWith(replay.left(k)))
        std::abort();
    ReplayOverlap overlap;
    overlap.feed(held);
    overlap.reconnected();
    QByteArray fresh = overlap.feed(replay);
    fresh += overlap.flush();
    // Joined, the replay goes on past the overlap; not joined, a notice on a
    // line of its own stands for the loss and the replay goes on from a line
    // start: never a splice.
    const QByteArray lost = QByteArray(held.endsWith('\n') ? "" : "\r\n") +
                            ReplayOverlap::kLostNotice + replay.mid(replay.indexOf('\n') + 1);
    if (fresh != replay.mid(k) && fresh != lost)
        std::abort();
    return 0;
}
