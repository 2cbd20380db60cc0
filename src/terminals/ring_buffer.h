#pragma once

#include <QtGlobal>

#include <optional>
#include <vector>

namespace vantle {

// Fixed-size ring that keeps the last `capacity` appended elements. All slots
// are reserved when it is made, so appending never moves stored elements.
template <typename T> class RingBuffer {
public:
    explicit RingBuffer(qint64 capacity) : buffer_(static_cast<size_t>(qMax<qint64>(capacity, 1))) {
        capacity_ = static_cast<qint64>(buffer_.size());
    }

    void append(T element) {
        buffer_[static_cast<size_t>(writeIndex_ % capacity_)] = std::move(element);
        ++writeIndex_;
        count_ = qMin(capacity_, count_ + 1);
    }

    // The last n elements, oldest first; empty when n < 1.
    std::vector<T> last(qint64 n) const {
        std::vector<T> result;
        const qint64 k = qMin(n, count_);
        if (k < 1)
            return result;
        result.reserve(static_cast<size_t>(k));
        for (qint64 position = writeIndex_ - k; position < writeIndex_; ++position) {
            const auto& slot = buffer_[static_cast<size_t>(position % capacity_)];
            if (slot)
                result.push_back(*slot);
        }
        return result;
    }

    qint64 writeIndex() const { return writeIndex_; }
    qint64 count() const { return count_; }
    qint64 capacity() const { return capacity_; }

private:
    std::vector<std::optional<T>> buffer_;
    qint64 writeIndex_ = 0;
    qint64 count_ = 0;
    qint64 capacity_ = 1;
};

} // namespace vantle
