#pragma once

#include "protocol/wire_record.h"

#include <QByteArray>
#include <QByteArrayView>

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
};

inline constexpr WireJSONEncoder wireJSONEncoder{};
inline constexpr WireJSONDecoder wireJSONDecoder{};

} // namespace vantle
