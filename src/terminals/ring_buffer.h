#pragma once

#include <QtGlobal>

#include <vector>

namespace vantle {

// A ring that keeps the last `capacity` appended elements. It grows as
// elements come and wraps once full, so a quiet terminal holds little memory.
template <typename T> class RingBuffer {
public:
    explicit RingBuffer(qint64 capacity) : capacity_(qMax<qint64>(capacity, 1)) {}

    void append(T element) {
        if (static_cast<qint64>(buffer_.size()) < capacity_)
            buffer_.push_back(std::move(element));
        else
            buffer_[static_cast<size_t>(writeIndex_ % capacity_)] = std::move(element);
        ++writeIndex_;
        count_ = qMin(count_ + 1, capacity_);
    }

    // The oldest element held (with one held at least).
    const T& oldest() const {
        return buffer_[static_cast<size_t>((writeIndex_ - count_) % capacity_)];
    }
    // Lets the oldest element go before its slot is needed (an owner that
    // bounds more than the count); does nothing when the ring is empty.
    void dropOldest() {
        if (count_ == 0)
            return;
        buffer_[static_cast<size_t>((writeIndex_ - count_) % capacity_)] = T{};
        --count_;
    }

    // The last n elements, oldest first; empty when n < 1.
    std::vector<T> last(qint64 n) const {
        std::vector<T> result;
        const qint64 k = qMin(n, count());
        if (k < 1)
            return result;
        result.reserve(static_cast<size_t>(k));
        for (qint64 position = writeIndex_ - k; position < writeIndex_; ++position)
            result.push_back(buffer_[static_cast<size_t>(position % capacity_)]);
        return result;
    }

    qint64 writeIndex() const { return writeIndex_; }
    qint64 count() const { return count_; }
    qint64 capacity() const { return capacity_; }

private:
    std::vector<T> buffer_;
    qint64 writeIndex_ = 0;
    qint64 count_ = 0;
    qint64 capacity_ = 1;
};

} // namespace vantle
