// Fuzz entry: arbitrary bytes as a hook event file. Whatever decodes must hold
// only actions that are safe to type, labels without control characters and
// texts within their caps.
#include "services/hook_event_watcher.h"
#include "state/hooks/hook_event_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto event = vantle::HookEventWatcher::decode(QByteArrayView(data, qsizetype(size)));
    if (!event)
        return 0;
    for (const auto& [label, action] : event->options) {
        const bool digits = !action.isEmpty() && action.size() < 10 &&
                            std::all_of(action.begin(), action.end(),
                                        [](QChar c) { return c.isDigit() && c.unicode() < 128; });
        if (!digits && action != QLatin1String("approve") && action != QLatin1String("dismiss")) {
            std::fprintf(stderr, "unsafe action accepted\n");
            std::abort();
        }
        for (QChar c : label)
            if (c.category() == QChar::Other_Control) {
                std::fprintf(stderr, "control character in a label\n");
                std::abort();
            }
    }
    using namespace vantle::HookEventText;
    const bool capped =
        event->options.size() <= kMaxOptions &&
        (!event->question || event->question->size() <= kMaxQuestion) &&
        event->cwd.size() <= kMaxPath && event->eventType.size() <= kMaxField &&
        std::all_of(event->options.begin(), event->options.end(),
                    [](const auto& option) { return option.label.size() <= kMaxLabel; });
    if (!capped) {
        std::fprintf(stderr, "text over its cap accepted\n");
        std::abort();
    }
    if (!event->ts.isValid()) {
        std::fprintf(stderr, "invalid time accepted\n");
        std::abort();
    }
    return 0;
}
