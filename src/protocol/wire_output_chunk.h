#pragma once

#include "protocol/wire_record.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace vantle {

// "output_chunk": raw terminal bytes of a session, numbered from 1 per session.
struct WireOutputChunk {
    QUuid sessionID;
    quint64 sequence = 0;
    QByteArray data;
    QString stream; // "stdout" or "stderr"
    double ts = 0;  // seconds since 1970

    static constexpr auto wireFields() {
        using R = WireOutputChunk;
        return std::tuple{wireField("sessionID", &R::sessionID),
                          wireField("sequence", &R::sequence), wireField("data", &R::data),
                          wireField("stream", &R::stream), wireField("ts", &R::ts)};
    }
    bool operator==(const WireOutputChunk&) const = default;
};

} // namespace vantle
