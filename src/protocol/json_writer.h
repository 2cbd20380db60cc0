#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <string_view>

namespace vantle {

// Appends compact JSON tokens to one growing buffer. The caller places the
// structural characters; this class only knows how to write single values.
class JsonWriter {
public:
    void reserve(qsizetype size) { out_.reserve(size); }
    // Writes into `buffer` from its start on, keeping its storage when it is
    // not shared, so a buffer kept across messages needs no fresh pages.
    void adopt(QByteArray&& buffer) {
        out_ = std::move(buffer);
        out_.resize(0);
    }
    QByteArray take() { return std::move(out_); }

    void put(char c) { out_.append(c); }
    // A key known at compile time: plain ASCII, so it needs no escaping.
    void putKey(std::string_view name);

    void writeBool(bool value);
    void writeInt(std::int64_t value);
    void writeUInt(std::uint64_t value);
    // Fails for NaN and the infinities, which JSON cannot carry.
    [[nodiscard]] bool writeDouble(double value);
    void writeString(const QString& value);
    void writeUtf8String(QByteArrayView utf8);
    void writeBase64(QByteArrayView bytes);
    void writeUuid(const QUuid& value);

private:
    QByteArray out_;
};

} // namespace vantle
