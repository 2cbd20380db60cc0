// Fuzz entry: arbitrary bytes as the head of a command or skill file.
#include "transcripts/slash_command_catalogue.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // A description is one non-empty line.
    for (const auto& description : {SlashCommandCatalogue::frontMatterDescriptionOf(bytes),
                                    SlashCommandCatalogue::firstLineDescriptionOf(bytes)}) {
        if (description && (description->isEmpty() || description->contains(u'\n')))
            std::abort();
    }
    return 0;
}
