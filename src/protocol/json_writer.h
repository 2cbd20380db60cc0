#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vantle {

// Appends compact JSON tokens to one growing buffer. The caller places the
// structural characters; this class only knows how to write single values.
class JsonWriter {
public:
    void reserve(qsizetype size) { room(size); }
    // Writes into `buffer` from its start on, keeping its storage when it is
    // not shared, so a buffer kept across messages needs no fresh pages.
    void adopt(QByteArray&& buffer) {
        out_ = std::move(buffer);
        if (!out_.isDetached())
            out_ = QByteArray(); // another holder keeps those bytes
        used_ = 0;
    }
    QByteArray take() {
        out_.resize(used_);
        used_ = 0;
        return std::move(out_);
    }

    void put(char c) { *room(1) = c, ++used_; }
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
    // Room for `n` more bytes after the used ones; the buffer grows by half
    // again at least, and only take() trims it to what was written.
    char* room(qsizetype n) {
        if (out_.size() - used_ < n)
            grow(n);
        return out_.data() + used_;
    }
    void grow(qsizetype n);
    // The escaped text of a UTF-8 string, without its quotes.
    void writeUtf8Body(QByteArrayView utf8);
    void append(const char* data, qsizetype n) {
        std::memcpy(room(n), data, size_t(n));
        used_ += n;
    }

    QByteArray out_;
    qsizetype used_ = 0;
};

} // namespace vantle
