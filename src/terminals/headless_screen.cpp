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

using screen_limits::kHereBytes;
using screen_limits::kHereBytesPerWindow;
using screen_limits::kJobWork;
using screen_limits::kMostQueuedWork;
using screen_limits::kSliceWork;
// What the screen takes at once of a queued step: a chunk's most.
constexpr qsizetype kSliceBytes = screen_limits::kMostChunkBytes;
constexpr Duration kHereWindow{screen_limits::kHereWindowMs};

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

    // Guards the grid and the tail; held by whoever feeds it or reads it,
    // for a slice's work at most.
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
    bool cancelled = false; // the screen is gone
    // The screen's work per byte of output lately, for the queue's bound.
    qint64 workPerByte = 1;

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

    // Runs one step, or as much of it as the grid's budget takes. With
    // gridMutex held.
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
        QStringList rows;
        rows.reserve(grid.rows());
        for (int row = 0; row < grid.rows(); ++row)
            rows.append(grid.rowText(row));
        return rows;
    }

    // Runs what is deferred and queued within a slice's work; true when
    // nothing is left. With gridMutex held.
    bool drain(qint64 work) {
        const qint64 start = grid.work();
        grid.allow(work);
        qsizetype taken = 0;
        bool left = true;
        while (!grid.behind() && grid.work() - start < work) {
            Step step;
            {
                const std::lock_guard lock(queueMutex);
                if (cancelled || queued.empty()) {
                    left = false;
                    break;
                }
                step = take();
            }
            taken += step.bytes.size();
            run(step);
        }
        if (taken > 0) {
            const qint64 perByte = std::max<qint64>((grid.work() - start) / taken, 1);
            const std::lock_guard lock(queueMutex);
            workPerByte = (workPerByte + perByte) / 2 + 1;
        }
        return !left && !grid.behind();
    }

    // The rows as far as the screen gets within a slice's work: stale when
    // more is left, which a job then does.
    HeadlessScreen::Rows read(const std::shared_ptr<Shared>& self) {
        const std::lock_guard gridLock(gridMutex);
        bool done = drain(kSliceWork);
        if (done) {
            tail.flush(grid);
            done = !grid.behind();
        }
        if (!done)
            startJob(self);
        return {rows(), !done};
    }

    // Starts the job unless it is on its way. With queueMutex not held.
    static void startJob(const std::shared_ptr<Shared>& shared) {
        {
            const std::lock_guard lock(shared->queueMutex);
            if (shared->jobQueued || shared->cancelled)
                return;
            shared->jobQueued = true;
        }
        start(shared);
    }

    static void start(const std::shared_ptr<Shared>& shared) {
        QThreadPool::globalInstance()->start([shared] { work(shared); });
    }

    // The job: slices of the queue until it is empty, the screen is gone,
    // or the job's share is used up.
    static void work(const std::shared_ptr<Shared>& shared) {
        for (qint64 done = 0; done < kJobWork; done += kSliceWork) {
            const std::lock_guard gridLock(shared->gridMutex);
            {
                const std::lock_guard lock(shared->queueMutex);
                if (shared->cancelled) {
                    shared->jobQueued = false;
                    shared->grid.dropDeferred();
                    return;
                }
            }
            if (shared->drain(kSliceWork)) {
                const std::lock_guard lock(shared->queueMutex);
                // A step may have come between the drain and this lock.
                if (shared->queued.empty()) {
                    shared->jobQueued = false;
                    return; // what the tail holds waits for a read
                }
            }
        }
        start(shared);
    }

    // Feeds a small step at once when nothing is queued before it and the
    // window's share is not used up; false when it must be queued. What the
    // slice's work does not reach is left to a job.
    bool feedHere(const std::shared_ptr<Shared>& self, const QByteArray& bytes) {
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
        if (!gridLock.owns_lock() || grid.behind())
            return false;
        {
            const std::lock_guard lock(queueMutex);
            if (jobQueued || !queued.empty())
                return false;
        }
        grid.allow(kSliceWork);
        tail.feed(grid, bytes.constData(), bytes.size());
        tail.flush(grid);
        hereBytes += bytes.size();
        if (grid.behind())
            startJob(self);
        return true;
    }
    // The feeding thread's own: what it fed itself in this window.
    MonotonicTime hereWindowStart;
    qsizetype hereBytes = 0;

    // Makes room for `incoming` bytes by dropping the oldest output queued,
    // a size among it kept; a cancel then ends any sequence the dropped
    // bytes began. Queued output is bounded in bytes, and in the work it
    // would take at the cost per byte seen lately. With queueMutex held.
    void dropOldest(qsizetype incoming) {
        const qsizetype most =
            std::clamp<qsizetype>(kMostQueuedWork / std::max<qint64>(workPerByte, 1), kHereBytes,
                                  screen_limits::kMostQueuedBytes);
        if (queuedBytes + incoming <= most)
            return;
        std::optional<Step> size;
        qsizetype dropped = 0;
        while (!queued.empty() && queuedBytes + incoming > most / 2) {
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
    // A job still running ends after its slice.
    const std::lock_guard lock(shared_->queueMutex);
    shared_->cancelled = true;
    shared_->queued.clear();
    shared_->queuedOffset = 0;
    shared_->queuedBytes = 0;
}

void HeadlessScreen::feed(const QByteArray& bytes) {
    if (!bytes.isEmpty() && !shared_->feedHere(shared_, bytes))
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
    return read().texts.value(row);
}

QStringList HeadlessScreen::rowTexts() const {
    return read().texts;
}

HeadlessScreen::Rows HeadlessScreen::read() const {
    return shared_->read(shared_);
}

} // namespace vantle
