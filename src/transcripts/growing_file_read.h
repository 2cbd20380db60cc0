#pragma once

#include "platform/opened_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <utility>

namespace vantle {

// How far a file that agents append to (a chat history, a rollout) has been
// read, so the next read goes on from there while the file only grew. A file
// replaced, cut, written anew or fixed in place is read anew: its identity, a
// change time that no append explains (the same size, or a modification time
// set apart from it), or the bytes read before tell: all of them while a
// small file was read from its start, else its first bytes and those before
// the old end.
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
    // The hash of every byte before end_, kept while a small file was read
    // from its start.
    bool checkedWhole_ = false;
    quint64 readHash_ = 0;
};

// The one rule for the lines of a file that may be written while it is read:
// finished lines must be UTF-8 (checked as they are finished), while an
// unfinished last line waits until it is, since a write may have stopped
// inside a character. A `Parser` takes one line without its line feed and the
// byte it starts at: addLine(QByteArrayView, qint64).
namespace GrowingLines {

// Feeds the whole lines of `lines` (which end with a line feed), found at
// byte `offset` of the file; false, feeding nothing, when they are not UTF-8.
template <typename Parser> bool addWhole(Parser& parser, QByteArrayView lines, qint64 offset) {
    if (!lines.isValidUtf8())
        return false;
    for (qsizetype at = 0; at < lines.size();) {
        const qsizetype newline = lines.indexOf('\n', at);
        parser.addLine(lines.sliced(at, newline - at), offset + at);
        at = newline + 1;
    }
    return true;
}

// What `parser` makes of the file with its unfinished last line `rest` (at
// `offset`) added, once that line is UTF-8; until then without it.
template <typename Parser>
Parser withRest(const Parser& parser, QByteArrayView rest, qint64 offset) {
    Parser whole = parser;
    if (!rest.isEmpty() && rest.isValidUtf8())
        whole.addLine(rest, offset);
    return whole;
}

// The length of the whole lines at the start of `bytes`.
inline qsizetype wholeLength(QByteArrayView bytes) {
    return bytes.lastIndexOf('\n') + 1;
}

} // namespace GrowingLines

// A file that agents append to, read again and again (a chat tailer's once a
// second) into a `Parser`: while the file only grows, each read parses only
// the lines added since the last one. Not thread-safe.
template <typename Parser> class GrowingLineReader {
public:
    // A longer file is read from this many bytes before its end; `empty` is
    // the parser that a read anew starts from.
    GrowingLineReader(qint64 windowBytes, Parser empty)
        : file_(windowBytes), empty_(empty), parser_(std::move(empty)) {}

    // The parser over the file as it is now; none when it cannot be read or a
    // finished line is not UTF-8.
    std::optional<Parser> read(const QString& path) {
        const auto unread = file_.unread(OpenedFile::open(path));
        if (!unread)
            return std::nullopt;
        if (unread->anew) {
            parser_ = empty_;
            invalid_ = false;
        }
        const QByteArrayView bytes(unread->bytes);
        const QByteArrayView lines = bytes.first(GrowingLines::wholeLength(bytes));
        if (!invalid_)
            invalid_ = !GrowingLines::addWhole(parser_, lines, file_.end());
        file_.advance(lines);
        if (invalid_)
            return std::nullopt;
        // The last line, not ended yet, may still grow: it is read again next time.
        return GrowingLines::withRest(parser_, bytes.sliced(lines.size()), file_.end());
    }

private:
    GrowingFileRead file_;
    const Parser empty_;
    Parser parser_;
    bool invalid_ = false;
};

} // namespace vantle
