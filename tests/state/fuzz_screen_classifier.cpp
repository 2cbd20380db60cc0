// Fuzz entry: a terminal screen (UTF-8 text, one line per line feed) read by
// every agent's rules, at a fixed time in two zones.
#include "state/classifier/agent_screen_state.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList split = text.split(QLatin1Char('\n'));
    const std::vector<QString> lines(split.begin(), split.end());
    static const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());
    static const QTimeZone zones[] = {QTimeZone::utc(),
                                      QTimeZone(QByteArrayLiteral("Asia/Kolkata"))};
    for (const char* agent : {"claudeCode", "aider", "codex", "geminiCLI"}) {
        for (const QTimeZone& zone : zones) {
            const AgentScreenState state =
                AgentScreenState::parse(lines, QString::fromLatin1(agent), now, zone);
            if (AgentScreenState::kindFromRawValue(AgentScreenState::rawValue(state.kind)) !=
                state.kind) {
                std::fprintf(stderr, "kind lost its raw value\n");
                std::abort();
            }
            if (state.retrySeconds && *state.retrySeconds < 0) {
                std::fprintf(stderr, "negative retry wait\n");
                std::abort();
            }
        }
    }
    return 0;
}
