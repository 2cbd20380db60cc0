#pragma once

#include <QString>
#include <utility>
#include <variant>

namespace vantle {

// Why a protocol record could not be encoded or decoded.
struct WireError {
    enum class Kind {
        invalidJson,     // not JSON text, or not an object where a record belongs
        missingField,    // a required key is missing or null
        wrongType,       // a value of the wrong JSON type
        invalidNumber,   // not integral where an integer belongs, or out of range
        invalidBase64,   // bytes that are not strict standard base64
        invalidUuid,     // not 36 characters in the 8-4-4-4-12 form
        nonFiniteNumber, // NaN or an infinity met while encoding
    };

    Kind kind = Kind::invalidJson;
    QString field; // the key concerned, when there is one

    QString message() const;
    bool operator==(const WireError&) const = default;
};

// A value or the error that prevented it; never throws.
template <typename T> class WireResult {
public:
    WireResult(T value) : state_(std::move(value)) {}
    WireResult(WireError error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only meaningful when !ok().
    const WireError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, WireError> state_;
};

} // namespace vantle
