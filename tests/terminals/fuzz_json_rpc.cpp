// Fuzz entry: bytes as the Codex app server's output. Lines are split with a
// small limit and parsed; a parsed response written again parses back alike.
#include "terminals/json_rpc_lines.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    JsonRpcLines::Splitter splitter(256);
    // Fed in two pieces, as reads may cut it anywhere.
    std::vector<QByteArray> lines = splitter.feed(bytes.left(bytes.size() / 2));
    for (QByteArray& line : splitter.feed(bytes.mid(bytes.size() / 2)))
        lines.push_back(std::move(line));
    for (const QByteArray& line : lines) {
        if (line.size() > 256 || line.contains('\n'))
            std::abort();
        const auto message = JsonRpcLines::parse(line);
        if (!message || message->kind != JsonRpcLines::Message::Kind::response)
            continue;
        const auto written = JsonRpcLines::response(message->id, message->result);
        if (!written)
            continue;
        const auto again = JsonRpcLines::parse(written->chopped(1));
        if (!again || again->result != message->result || again->id != message->id) {
            std::fprintf(stderr, "response changed in a round trip: %s\n", written->constData());
            std::abort();
        }
    }
    return 0;
}
