#pragma once

#include "terminals/screen_limits.h"
#include "terminals/vt_parser.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <string>
#include <vector>

namespace vantle {

// Reads terminal output into the lines it shows, on the screen's own parser:
// every escape sequence and string (control sequences, titles, device
// control, privacy messages, application commands, a multiplexer's passthrough) is read
// to its end and none of it becomes text. Within the cursor's line what a
// terminal does to the line is done: carriage return, backspace, tabs, cursor
// moves along the row, erases in the line, insert, delete and erase of
// characters, repeat, save and restore of the cursor, and the character sets
// (DEC special graphics drawn as their box characters). A line feed, or a
// move to another row, ends the line. The line has no width: nothing wraps.
// A line longer than screen_limits::kLongestLine cells goes out in pieces as
// it comes, the pieces not trimmed, so that they join back into the line. The
// parser decodes the text: a character cut by a control goes on after it.
// Pure.
class LineReader final : private VtHandler {
public:
    struct Piece {
        QString text;      // a whole line trimmed at both ends; a long line's piece as it stands
        bool ended = true; // false for a long line's piece that the line goes on after
        bool whole = true; // false for the pieces of a long line, its last included
    };

    // With `shiftedGraphics`, the set that SO shifts in draws DEC special
    // graphics until designated otherwise: a multiplexer's capture of its
    // rows with their attributes marks line drawing so.
    explicit LineReader(bool shiftedGraphics = false);

    // Reads output; the lines and pieces it ends are appended to `out`.
    void feed(const char* bytes, qsizetype size, QList<Piece>& out);
    // The cursor's line as it stands, trimmed (its rest after a cut).
    QString current() const;
    // Whether the cursor's line went out in pieces already.
    bool cut() const { return cut_; }

private:
    void print(const char32_t* chars, qsizetype count) override;
    void execute(unsigned char control) override;
    void escDispatch(const VtSequence& sequence) override;
    void csiDispatch(const VtSequence& sequence) override;

    void put(char32_t c);
    void join(char32_t mark);
    void tab();
    // Makes `at` a cell boundary: a wide character or a tab cut there
    // becomes blanks.
    void boundary(qsizetype at);
    void blank(qsizetype from, qsizetype to);
    void truncate(qsizetype at);
    void insertBlanks(qsizetype count);
    void deleteCells(qsizetype count);
    void moveTo(qsizetype column);
    void endLine();
    void cutLine();
    void resetSets();
    QString text(qsizetype begin, qsizetype end) const;

    struct Saved {
        qint64 line = -1;
        qsizetype column = 0;
        bool graphics[4]{};
        int shifted = 0;
    };

    // A character cut by a control goes on after it.
    VtParser parser_;
    qsizetype escapeBytes_ = 0; // of the sequence or string being read
    QList<Piece>* out_ = nullptr;

    // One value per cell: a character, kWideTail, kTabFill, or a cluster's
    // index from kCluster on.
    std::vector<char32_t> cells_;
    std::vector<std::u32string> clusters_; // a character and the marks that joined it
    qsizetype column_ = 0;
    qint64 line_ = 0; // lines ended so far: a cursor saved on another line is another row
    bool cut_ = false;
    char32_t last_ = 0; // the graphic character just printed, for repeat

    const bool shiftedGraphics_;
    bool graphics_[4]{};
    int shifted_ = 0;
    int singleShift_ = -1;
    Saved saved_;
};

// `text` without white space (spaces, tabs, the other Unicode space
// separators) at its ends.
QString trimLine(QStringView text);
// The same, sharing `text` when it has none.
QString trimLine(const QString& text);

} // namespace vantle
