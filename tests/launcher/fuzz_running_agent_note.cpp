// Fuzz entry: what a running agent wrote after its pid in the lock file, and
// a process's cgroup text. Whatever they hold, they read without a crash and
// what is read writes back to the same facts.
#include "launcher/running_agent.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const RunningAgent::Facts facts = RunningAgent::parse(text);
    if (RunningAgent::parse(RunningAgent::note(facts)) != facts) {
        std::fprintf(stderr, "a note did not read back\n");
        std::abort();
    }
    (void)RunningAgent::alreadyRunningLines(1, facts);
    (void)RunningAgent::serviceUnit(text, true);
    return 0;
}
