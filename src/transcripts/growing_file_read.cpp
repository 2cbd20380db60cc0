#include "transcripts/growing_file_read.h"

namespace vantle {

namespace {

// Bytes at the start and before the old end that must be unchanged for a read
// to go on.
constexpr qsizetype kGuardBytes = 64;

} // namespace

bool GrowingFileRead::onlyGrew(const OpenedFile& file) const {
    if (!started_ || identity_ != file.identity() || file.size() < end_ ||
        file.size() - end_ > window_)
        return false;
    // Any write moves the change time, also one that puts the modification
    // time back; an append moves it too, but also the size.
    if (file.size() == stamp_.size &&
        (file.stamp().changedNs != stamp_.changedNs || file.modifiedNs() != stamp_.modifiedNs))
        return false;
    if (!head_.isEmpty() && file.read(0, head_.size()) != head_)
        return false;
    return guard_.isEmpty() || file.read(end_ - guard_.size(), guard_.size()) == guard_;
}

std::optional<GrowingFileRead::Unread>
GrowingFileRead::unread(const std::optional<OpenedFile>& file) {
    if (!file) {
        started_ = false;
        return std::nullopt;
    }
    Unread unread;
    unread.anew = !onlyGrew(*file);
    if (unread.anew) {
        started_ = true;
        identity_ = file->identity();
        end_ = 0;
        guard_.clear();
        head_ = file->read(0, kGuardBytes).value_or(QByteArray());
    }
    stamp_ = file->stamp();
    if (!unread.anew || file->size() <= window_) {
        auto bytes = file->read(end_, file->size() - end_);
        if (!bytes) {
            started_ = false;
            return std::nullopt;
        }
        unread.bytes = std::move(*bytes);
        return unread;
    }
    // From one byte before the window: a window that starts a line keeps it.
    const qint64 from = file->size() - window_ - 1;
    auto bytes = file->read(from, window_ + 1);
    const qsizetype newline = bytes ? bytes->indexOf('\n') : -1;
    if (newline < 0) {
        started_ = false;
        return std::nullopt;
    }
    end_ = from + newline + 1;
    bytes->remove(0, newline + 1);
    unread.bytes = std::move(*bytes);
    return unread;
}

void GrowingFileRead::advance(QByteArrayView lines) {
    guard_ = lines.size() >= kGuardBytes ? lines.last(kGuardBytes).toByteArray()
                                         : (guard_ + lines.toByteArray()).right(kGuardBytes);
    end_ += lines.size();
}

} // namespace vantle
