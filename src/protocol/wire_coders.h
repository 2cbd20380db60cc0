#pragma once

#include "protocol/wire_record.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace vantle {

// The one encoder of the phone protocol: compact JSON, keys as the field
// names, absent optionals left out, dates as seconds since 1970, bytes as
// base64, UUIDs in upper case. A NaN or infinity anywhere fails the record.
struct WireJSONEncoder {
    template <WireRecord T> WireResult<QByteArray> encode(const T& record) const {
        WireEncodeState state;
        if (!WireCoder<T>::write(state, record))
            return state.error.value_or(WireError{});
        return state.writer.take();
    }

    // The same bytes as encode(), written into `out`, whose storage is reused
    // when it is large enough and not shared. On failure `out` is left empty.
    template <WireRecord T>
    std::optional<WireError> encodeInto(const T& record, QByteArray& out) const {
        WireEncodeState state;
        state.writer.adopt(std::move(out));
        const bool ok = WireCoder<T>::write(state, record);
        out = state.writer.take();
        if (ok)
            return std::nullopt;
        out.resize(0);
        return state.error.value_or(WireError{});
    }
};

// The one decoder of the phone protocol. Never throws; any input, however
// malformed, gives either the record or an error.
struct WireJSONDecoder {
    template <WireRecord T> WireResult<T> decode(QByteArrayView json) const {
        WireDecodeState state(json);
        T record{};
        if (!WireCoder<T>::read(state, record))
            return state.error.value_or(WireError{});
        if (!state.reader.finish())
            return WireError{WireError::Kind::invalidJson, {}};
        return record;
    }

    // Decodes into `record`, whose byte fields lend their storage to the new
    // values, so a record kept across messages needs no fresh pages for them.
    // Every field is replaced; on failure `record` holds no meaningful value.
    // `json` may not lie in `record`'s own storage.
    template <WireRecord T>
    std::optional<WireError> decodeInto(QByteArrayView json, T& record) const {
        T fresh{};
        wire_detail::lendBuffers(record, fresh);
        WireDecodeState state(json);
        const bool ok = WireCoder<T>::read(state, fresh);
        record = std::move(fresh);
        if (!ok)
            return state.error.value_or(WireError{});
        if (!state.reader.finish())
            return WireError{WireError::Kind::invalidJson, {}};
        return std::nullopt;
    }
};

inline constexpr WireJSONEncoder wireJSONEncoder{};
inline constexpr WireJSONDecoder wireJSONDecoder{};

} // namespace vantle
