#pragma once

#include "platform/opened_file.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace vantle {

// How far a file that agents append to (a chat history, a rollout) has been
// read, so the next read goes on from there while the file only grew. A file
// replaced, cut, written anew or fixed in place is read anew: its first bytes,
// the bytes before the old end, or (at the same size, which no append leaves)
// a moved change time tell.
class GrowingFileRead {
public:
    // A longer file is read anew from the first whole line of its last
    // `windowBytes` bytes.
    explicit GrowingFileRead(qint64 windowBytes) : window_(windowBytes) {}

    struct Unread {
        QByteArray bytes;  // from end() on: whole lines, maybe an unended last one
        bool anew = false; // what was made of earlier reads no longer holds
    };
    // The bytes not read yet; absent when nothing can be read (the file is
    // unreadable, or a window holds no line feed), and the next read starts anew.
    std::optional<Unread> unread(const std::optional<OpenedFile>& file);

    // Marks `lines`, whole lines from end() on, as read.
    void advance(QByteArrayView lines);

    // Where the lines read so far end.
    qint64 end() const { return end_; }

private:
    bool onlyGrew(const OpenedFile& file) const;

    qint64 window_;
    bool started_ = false;
    FileIdentity identity_;
    qint64 end_ = 0;
    QByteArray guard_; // the bytes before end_
    QByteArray head_;  // the file's first bytes
    FileStamp stamp_;  // the file's at the last read
};

} // namespace vantle
