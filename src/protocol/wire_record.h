#pragma once

#include "protocol/wire_value_coders.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vantle {

// One field of a protocol record: its JSON key and the member that holds it.
// A record lists its fields once, in a static wireFields(), and its JSON form
// follows from that list alone:
//
//     struct WireSetTitle {
//         QUuid sessionID;
//         QString title;
//         static constexpr auto wireFields() {
//             using R = WireSetTitle;
//             return std::tuple{wireField("sessionID", &R::sessionID),
//                               wireField("title", &R::title)};
//         }
//     };
//
// A std::optional member is an optional key: left out when empty, and read as
// empty when missing or null. Every other member is required.
template <typename Record, typename Member> struct WireField {
    std::string_view name;
    Member Record::*member;
};

template <typename Record, typename Member>
constexpr WireField<Record, Member> wireField(std::string_view name, Member Record::*member) {
    return {name, member};
}

template <typename T>
concept WireRecord = requires {
    T::wireFields();
};

namespace wire_detail {

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
bool writeField(WireEncodeState& s, std::string_view name, const T& value, bool& first) {
    if constexpr (IsOptional<T>::value) {
        if (!value)
            return true;
        return writeField(s, name, *value, first);
    } else {
        if (!first)
            s.writer.put(',');
        first = false;
        s.writer.putKey(name);
        if (WireCoder<T>::write(s, value))
            return true;
        if (s.error && s.error->field.isEmpty())
            s.error->field = QString::fromLatin1(name.data(), qsizetype(name.size()));
        return false;
    }
}

template <typename T> bool readField(WireDecodeState& s, T& value) {
    if constexpr (IsOptional<T>::value) {
        if (s.reader.consumeNull()) {
            value.reset();
            return true;
        }
        if (s.reader.failed())
            return s.fail(WireError::Kind::invalidJson);
        value.emplace();
        return WireCoder<typename T::value_type>::read(s, *value);
    } else {
        if (s.reader.peek() == JsonReader::Token::null)
            return s.fail(WireError::Kind::missingField);
        return WireCoder<T>::read(s, value);
    }
}

// Moves the storage of every byte field of `from` into `to`, emptied: the
// decoder then writes the new bytes over it.
template <typename T> void lendBuffers(T& from, T& to) {
    std::apply(
        [&](const auto&... field) {
            (
                [&](auto member) {
                    using M = std::remove_cvref_t<decltype(from.*member)>;
                    if constexpr (std::is_same_v<M, QByteArray>) {
                        to.*member = std::move(from.*member);
                        (to.*member).resize(0);
                    }
                }(field.member),
                ...);
        },
        T::wireFields());
}

} // namespace wire_detail

template <WireRecord T> struct WireCoder<T> {
    static bool write(WireEncodeState& s, const T& record) {
        s.writer.put('{');
        bool first = true;
        const bool ok = std::apply(
            [&](const auto&... field) {
                return (wire_detail::writeField(s, field.name, record.*(field.member), first) &&
                        ...);
            },
            T::wireFields());
        s.writer.put('}');
        return ok;
    }

    static bool read(WireDecodeState& s, T& record) {
        if (s.reader.peek() != JsonReader::Token::object)
            return s.mismatch();
        if (!s.reader.enterObject())
            return s.fail(WireError::Kind::invalidJson);
        constexpr auto fields = T::wireFields();
        constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
        std::array<bool, count> seen{};
        std::string_view key;
        while (s.reader.nextKey(key)) {
            if (!readMember(s, record, key, seen, std::make_index_sequence<count>{}))
                return false;
        }
        if (s.reader.failed())
            return s.fail(WireError::Kind::invalidJson);
        return checkRequired(s, record, seen, std::make_index_sequence<count>{});
    }

private:
    // Reads the value of `key` into its field, or skips it when the record
    // does not declare that key. Duplicate keys: the last one wins.
    template <std::size_t N, std::size_t... I>
    static bool readMember(WireDecodeState& s, T& record, std::string_view key,
                           std::array<bool, N>& seen, std::index_sequence<I...>) {
        constexpr auto fields = T::wireFields();
        bool matched = false;
        bool ok = true;
        (void)((key == std::get<I>(fields).name
                    ? (matched = true, seen[I] = true,
                       ok = readNamed(s, std::get<I>(fields).name,
                                      record.*(std::get<I>(fields).member)),
                       true)
                    : false) ||
               ...);
        if (!matched)
            return s.reader.skipValue() || s.fail(WireError::Kind::invalidJson);
        return ok;
    }

    template <typename M>
    static bool readNamed(WireDecodeState& s, std::string_view name, M& value) {
        if (wire_detail::readField(s, value))
            return true;
        if (s.error && s.error->field.isEmpty() && s.error->kind != WireError::Kind::invalidJson)
            s.error->field = QString::fromLatin1(name.data(), qsizetype(name.size()));
        return false;
    }

    template <std::size_t N, std::size_t... I>
    static bool checkRequired(WireDecodeState& s, T& record, const std::array<bool, N>& seen,
                              std::index_sequence<I...>) {
        constexpr auto fields = T::wireFields();
        std::string_view missing;
        const bool ok =
            ((seen[I] ||
              wire_detail::IsOptional<
                  std::remove_cvref_t<decltype(record.*(std::get<I>(fields).member))>>::value ||
              (missing = std::get<I>(fields).name, false)) &&
             ...);
        if (!ok) {
            s.fail(WireError::Kind::missingField);
            s.error->field = QString::fromLatin1(missing.data(), qsizetype(missing.size()));
        }
        return ok;
    }
};

} // namespace vantle
