#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace vantle {

// An off-screen xterm-compatible terminal fed with a session's output, so the
// state engine can read what the session shows. The screen runs on the
// program-wide pool, so a flood of output never holds the thread that feeds
// it; a small chunk while nothing is queued is fed at once, as a pool job
// would cost more. In a flood, lines that scroll off before anything can
// show them are not fed at all (ScrollTail). The feeding thread never does
// more than a millisecond or so of the screen's work, nor waits longer for
// the job: a read sees every byte fed before it when that much work draws
// them, else the rows as far as the screen got, named stale. Output that
// costs the screen more than it can keep up with drops its oldest. Used
// from one thread.
class HeadlessScreen {
public:
    static constexpr int kDefaultCols = 120;
    static constexpr int kDefaultRows = 40;

    HeadlessScreen(int cols = kDefaultCols, int rows = kDefaultRows);
    ~HeadlessScreen();
    HeadlessScreen(const HeadlessScreen&) = delete;
    HeadlessScreen& operator=(const HeadlessScreen&) = delete;

    // Queues the bytes for the screen and returns, or feeds them at once
    // when they are few and nothing is queued before them.
    void feed(const QByteArray& bytes);

    int cols() const { return cols_; }
    int rows() const { return rows_; }

    // Resizes in place, keeping what the screen shows; sizes below 1 and the
    // current size change nothing, sizes past the largest screen are clamped.
    void resize(int cols, int rows);

    // One row's text with trailing blanks trimmed.
    QString rowText(int row) const;
    // Every row from the top, all of one moment.
    QStringList rowTexts() const;

    struct Rows {
        QStringList texts;
        // Output fed before the read is not drawn yet: the rows are the
        // last the screen drew.
        bool stale = false;
    };
    Rows read() const;

private:
    struct Shared;

    std::shared_ptr<Shared> shared_;
    int cols_ = kDefaultCols;
    int rows_ = kDefaultRows;
};

} // namespace vantle
