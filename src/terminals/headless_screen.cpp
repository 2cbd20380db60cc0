#include "terminals/headless_screen.h"

#include "runtime/clock.h"
#include "terminals/screen_grid.h"
#include "terminals/screen_limits.h"
#include "terminals/scroll_tail.h"
#include "terminals/terminals_log.h"

#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

namespace vantle {

namespace {

// What the screen takes at once while holding it (a chunk's most):
// a read that waits for it waits a millisecond or two.
constexpr qsizetype kSliceBytes = 64 * 1024;
// What one job takes before it queues itself again, so that a flood leaves
// the pool's other jobs their turn.
constexpr qsizetype kJobBytes = 1024 * 1024;
// What a read feeds itself when the job is behind: a millisecond or two.
// Past that the read shows the screen as far as the job got.
constexpr qsizetype kReadCatchUpBytes = 64 * 1024;
// A chunk this small, with nothing queued, is fed where it arrives: a pool
// job would cost more in wake-ups than the screen takes for it. Past
// kHereBytesPerWindow in a window, output goes to the pool again, so a
// steady stream of small chunks never holds the feeding thread.
constexpr qsizetype kHereBytes = 4 * 1024;
constexpr qsizetype kHereBytesPerWindow = 32 * 1024;
constexpr Duration kHereWindow{100};

} // namespace

// The screen and what is queued for it, shared with the job that feeds it.
struct HeadlessScreen::Shared {
    Shared(int cols, int rows) : grid(cols, rows) {}

    // Output, or a new size (no bytes) in its place among the output.
    struct Step {
        QByteArray bytes;
        int cols = 0;
        int rows = 0;
    };

    // Guards the grid and the tail; held by whoever feeds it or reads it.
    std::mutex gridMutex;
    ScreenGrid grid;
    // Output on its way to the grid: in a flood, lines that more lines
    // scroll away before anything can show them are never fed.
    ScrollTail tail;

    // Guards what follows; held only to queue or take a step.
    std::mutex queueMutex;
    std::deque<Step> queued;
    qsizetype queuedOffset = 0; // already taken of the first queued bytes
    qsizetype queuedBytes = 0;  // not yet taken
    bool jobQueued = false;
    // A read found the job feeding a flood and took the last rows instead:
    // the job leaves newer ones after its slice.
    bool rowsWanted = false;

    // Guards the rows the job left last.
    std::mutex rowsMutex;
    std::optional<QStringList> lastRows;

    // The next step, whole or a slice of it. With queueMutex held.
    Step take() {
        Step& first = queued.front();
        Step out;
        if (queuedOffset == 0 && first.bytes.size() <= kSliceBytes) {
            out = std::move(first);
        } else {
            out.bytes = first.bytes.mid(queuedOffset, kSliceBytes);
            queuedOffset += out.bytes.size();
            if (queuedOffset < first.bytes.size()) {
                queuedBytes -= out.bytes.size();
                return out;
            }
        }
        queued.pop_front();
        queuedBytes -= out.bytes.size();
        queuedOffset = 0;
        return out;
    }

    // Runs one step. With gridMutex held.
    void run(const Step& step) {
        if (step.bytes.isEmpty()) {
            tail.flush(grid);
            grid.resize(step.cols, step.rows);
        } else {
            tail.feed(grid, step.bytes.constData(), step.bytes.size());
        }
    }

    // With gridMutex held.
    QStringList rows() {
        tail.flush(grid);
        QStringList rows;
        rows.reserve(grid.rows());
        for (int row = 0; row < grid.rows(); ++row)
            rows.append(grid.rowText(row));
        return rows;
    }

    // Runs everything queued, unless that is more than a read should wait
    // for. With gridMutex held.
    void catchUp() {
        for (;;) {
            Step step;
            {
                const std::lock_guard lock(queueMutex);
                if (queued.empty() || queuedBytes > kReadCatchUpBytes)
                    return;
                step = take();
            }
            run(step);
        }
    }

    // Every row, as fed so far, or as the job got to when it is further
    // behind than a read should wait for.
    QStringList read() {
        std::unique_lock gridLock(gridMutex, std::try_to_lock);
        if (!gridLock.owns_lock()) {
            // The job holds the grid. In a flood the last rows it left do;
            // otherwise its slice ends soon.
            bool flood;
            {
                const std::lock_guard lock(queueMutex);
                flood = queuedBytes > kReadCatchUpBytes;
                rowsWanted = flood;
            }
            if (flood) {
                const std::lock_guard lock(rowsMutex);
                if (lastRows)
                    return *lastRows;
            }
            gridLock.lock();
        }
        catchUp();
        return rows();
    }

    static void start(const std::shared_ptr<Shared>& shared) {
        QThreadPool::globalInstance()->start([shared] { work(shared); });
    }

    // The job: slices of the queue until it is empty or the job's share is
    // used up.
    static void work(const std::shared_ptr<Shared>& shared) {
        for (qsizetype done = 0; done < kJobBytes;) {
            const std::lock_guard gridLock(shared->gridMutex);
            Step step;
            bool leaveRows = false;
            {
                const std::lock_guard lock(shared->queueMutex);
                if (shared->queued.empty()) {
                    shared->jobQueued = false;
                    return; // what the tail holds waits for a read
                }
                step = shared->take();
                // Rows asked for, or the end of a burst a read may have missed.
                leaveRows =
                    shared->rowsWanted || (shared->queued.empty() && done >= kReadCatchUpBytes);
                shared->rowsWanted = false;
            }
            shared->run(step);
            done += step.bytes.size();
            if (leaveRows) {
                QStringList rows = shared->rows();
                const std::lock_guard lock(shared->rowsMutex);
                shared->lastRows = std::move(rows);
            }
        }
        start(shared);
    }

    // Feeds a small step at once when nothing is queued before it and the
    // window's share is not used up; false when it must be queued.
    bool feedHere(const QByteArray& bytes) {
        if (bytes.size() > kHereBytes)
            return false;
        const MonotonicTime now = Clock::current().monotonicNow();
        if (now - hereWindowStart >= kHereWindow) {
            hereWindowStart = now;
            hereBytes = 0;
        }
        if (hereBytes + bytes.size() > kHereBytesPerWindow)
            return false;
        // Held by the job only while it runs, and then it is queued.
        std::unique_lock gridLock(gridMutex, std::try_to_lock);
        if (!gridLock.owns_lock())
            return false;
        {
            const std::lock_guard lock(queueMutex);
            if (jobQueued || !queued.empty())
                return false;
        }
        tail.feed(grid, bytes.constData(), bytes.size());
        tail.flush(grid);
        hereBytes += bytes.size();
        return true;
    }
    // The feeding thread's own: what it fed itself in this window.
    MonotonicTime hereWindowStart;
    qsizetype hereBytes = 0;

    // Makes room for `incoming` bytes by dropping the oldest output queued,
    // a size among it kept; a cancel then ends any sequence the dropped
    // bytes began. With queueMutex held.
    void dropOldest(qsizetype incoming) {
        if (queuedBytes + incoming <= screen_limits::kMostQueuedBytes)
            return;
        std::optional<Step> size;
        qsizetype dropped = 0;
        while (!queued.empty() && queuedBytes + incoming > screen_limits::kMostQueuedBytes / 2) {
            Step& first = queued.front();
            if (first.bytes.isEmpty())
                size = std::move(first);
            const qsizetype left = first.bytes.size() - queuedOffset;
            queuedBytes -= left;
            dropped += left;
            queuedOffset = 0;
            queued.pop_front();
        }
        static const QByteArray kCancel("\x18");
        queued.push_front({kCancel});
        queuedBytes += kCancel.size();
        if (size)
            queued.push_front(std::move(*size));
        qCDebug(lcTerminals) << "headless screen behind its output; dropped" << dropped
                             << "bytes it had not drawn";
    }

    // Queues a step and starts the job unless it is on its way.
    static void push(const std::shared_ptr<Shared>& shared, Step step) {
        {
            const std::lock_guard lock(shared->queueMutex);
            shared->dropOldest(step.bytes.size());
            shared->queuedBytes += step.bytes.size();
            shared->queued.push_back(std::move(step));
            if (shared->jobQueued)
                return;
            shared->jobQueued = true;
        }
        start(shared);
    }
};

HeadlessScreen::HeadlessScreen(int cols, int rows)
    : shared_(std::make_shared<Shared>(cols, rows)), cols_(screen_limits::clampCols(cols)),
      rows_(screen_limits::clampRows(rows)) {}

HeadlessScreen::~HeadlessScreen() {
    // A job still running finds nothing more to do.
    const std::lock_guard lock(shared_->queueMutex);
    shared_->queued.clear();
    shared_->queuedOffset = 0;
    shared_->queuedBytes = 0;
}

void HeadlessScreen::feed(const QByteArray& bytes) {
    if (!bytes.isEmpty() && !shared_->feedHere(bytes))
        Shared::push(shared_, {bytes});
}

void HeadlessScreen::resize(int cols, int rows) {
    if (cols < 1 || rows < 1)
        return;
    cols = screen_limits::clampCols(cols);
    rows = screen_limits::clampRows(rows);
    if (cols == cols_ && rows == rows_)
        return;
    // In its place among the output: what came before is drawn at the old size.
    Shared::push(shared_, {QByteArray(), cols, rows});
    cols_ = cols;
    rows_ = rows;
}

QString HeadlessScreen::rowText(int row) const {
    return shared_->read().value(row);
}

QStringList HeadlessScreen::rowTexts() const {
    return shared_->read();
}

} // namespace vantle
