#include "transcripts/growing_file_read.h"

namespace vantle {

namespace {

// Bytes at the start and before the old end that must be unchanged for a read
// to go on.
constexpr qsizetype kGuardBytes = 64;
// Read so far up to this, a file is checked whole whenever it changed: an
// edit in place followed by an append leaves no other trace.
constexpr qint64 kCheckedWholeBytes = 1024 * 1024;

quint64 foldBytes(quint64 hash, QByteArrayView bytes) {
    for (const char byte : bytes)
        hash = (hash ^ quint8(byte)) * 0x100000001b3ULL; // FNV-1a
    return hash;
}

constexpr quint64 kEmptyHash = 0xcbf29ce484222325ULL;

} // namespace

bool GrowingFileRead::onlyGrew(const OpenedFile& file) const {
    if (!started_ || identity_ != file.identity() || file.size() < end_ ||
        file.size() - end_ > window_)
        return false;
    if (file.stamp() == stamp_)
        return true;
    // Any write moves the change time, also one that puts the modification
    // time back. An append makes the file longer and sets both times to the
    // same instant; a change time that moved otherwise is a change in place.
    const bool appended = file.size() > stamp_.size && file.modifiedNs() == file.stamp().changedNs;
    if (!appended)
        return false;
    if (checkedWhole_)
        return end_ == 0 ||
               foldBytes(kEmptyHash, file.read(0, end_).value_or(QByteArray())) == readHash_;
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
        readHash_ = kEmptyHash;
        checkedWhole_ = true;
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
    checkedWhole_ = false; // what lies before the window is not known
    bytes->remove(0, newline + 1);
    unread.bytes = std::move(*bytes);
    return unread;
}

void GrowingFileRead::advance(QByteArrayView lines) {
    guard_ = lines.size() >= kGuardBytes ? lines.last(kGuardBytes).toByteArray()
                                         : (guard_ + lines.toByteArray()).right(kGuardBytes);
    end_ += lines.size();
    checkedWhole_ = checkedWhole_ && end_ <= kCheckedWholeBytes;
    if (checkedWhole_)
        readHash_ = foldBytes(readHash_, lines);
}

} // namespace vantle
