#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

struct VTerm;
struct VTermState;

namespace vantle {

// The text cells of an xterm-compatible screen, kept on the emulator's state
// layer. A scroll across the full width moves rows rather than cells, and an
// erase touches only the cells a row has used, so a line costs the same
// whatever the screen's size. The alternate screen is drawn on the one screen,
// as the emulator's own screen does without one. Not thread-safe.
class ScreenGrid {
public:
    ScreenGrid(int cols, int rows);
    ~ScreenGrid();
    ScreenGrid(const ScreenGrid&) = delete;
    ScreenGrid& operator=(const ScreenGrid&) = delete;

    // A character cut by the end of one feed waits for the rest.
    void feed(const char* bytes, qsizetype size);
    // How many bytes at the end begin a UTF-8 character that the end cuts short.
    static qsizetype cutCharacter(const char* bytes, qsizetype size);

    int cols() const { return cols_; }
    int rows() const { return rows_; }

    // Resizes in place, keeping what the screen shows; sizes below 1 and the
    // current size change nothing.
    void resize(int cols, int rows);

    // One row's text with trailing blanks trimmed.
    QString rowText(int row) const;

private:
    friend struct GridCallbacks;

    static constexpr int kCharsPerCell = 6;
    // The cell after a wide character's first.
    static constexpr std::uint32_t kWideTail = 0xFFFFFFFF;

    struct Cell {
        // A character and its combining marks; none when the first is 0.
        std::uint32_t chars[kCharsPerCell];
        bool guarded; // kept from selective erases
    };
    struct Row {
        std::vector<Cell> cells;
        // Every cell from here on is blank.
        int used = 0;
    };

    void erase(int top, int bottom, int left, int right, bool selective);
    void moveRows(int top, int bottom, int upward);
    bool rowBlank(int row) const;

    Row& row(int at) { return grid_[order_[size_t(at)]]; }
    const Row& row(int at) const { return grid_[order_[size_t(at)]]; }

    VTerm* vt_ = nullptr;
    VTermState* state_ = nullptr;
    int cols_ = 1;
    int rows_ = 1;
    std::vector<Row> grid_;
    // The rows from the top, as places in grid_: a scroll moves these.
    std::vector<std::uint32_t> order_;
    std::string cut_; // the start of a character the last feed cut short

    // Writes to the emulator, keeping away what it cannot take: a repeat
    // while the last character it put has no width (or less, as a C1
    // control as text has), whose repeat never ends or runs for billions of
    // cells; and a sequence of more arguments than it holds.
    void write(const char* bytes, qsizetype size);
    enum class Parse : std::uint8_t { ground, escape, csi, csiCancelled };
    Parse parse_ = Parse::ground;
    bool escapeHash_ = false; // "#" after the escape
    int csiSeparators_ = 0;
    // The width the emulator repeats is below 1: so at its start, and after
    // a character of no width that had nothing to join.
    bool repeatsNothing_ = true;
};

} // namespace vantle
