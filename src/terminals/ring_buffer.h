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
    qint64 count() const { return static_cast<qint64>(buffer_.size()); }
    qint64 capacity() const { return capacity_; }

private:
    std::vector<T> buffer_;
    qint64 writeIndex_ = 0;
    qint64 capacity_ = 1;
};

} // namespace vantle
