#include "terminals/headless_screen.h"

#include "terminals/screen_grid.h"

#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <mutex>

namespace vantle {

namespace {

// What the emulator takes at once while holding the screen: a read waits at
// most for this much.
constexpr qsizetype kSliceBytes = 32 * 1024;
// What one job takes before it queues itself again, so that a flood leaves
// the pool's other jobs their turn.
constexpr qsizetype kJobBytes = 1024 * 1024;
// What a read feeds itself when the job is behind: a few milliseconds. Past
// that the read shows the screen as far as the job got.
constexpr qsizetype kReadCatchUpBytes = 256 * 1024;

} // namespace

// The emulator and what is queued for it, shared with the job that feeds it.
struct HeadlessScreen::Shared {
    Shared(int cols, int rows) : grid(cols, rows) {}

    // Output, or a new size (no bytes) in its place among the output.
    struct Step {
        QByteArray bytes;
        int cols = 0;
        int rows = 0;
    };

    // Guards the grid; held by whoever feeds it or reads it.
    std::mutex gridMutex;
    ScreenGrid grid;

    // Guards what follows; held only to queue or take steps.
    std::mutex queueMutex;
    std::deque<Step> queued;
    qsizetype queuedOffset = 0; // already fed of the first queued bytes
    qsizetype queuedBytes = 0;  // not yet fed
    bool jobQueued = false;

    void queue(Step step) {
        queuedBytes += step.bytes.size();
        queued.push_back(std::move(step));
    }

    // Takes up to `limit` queued bytes, or a size, in order. With queueMutex
    // held.
    Step take(qsizetype limit) {
        Step out;
        if (!queued.empty() && queued.front().bytes.isEmpty()) {
            out = std::move(queued.front());
            queued.pop_front();
            return out;
        }
        while (!queued.empty() && !queued.front().bytes.isEmpty() && out.bytes.size() < limit) {
            QByteArray& first = queued.front().bytes;
            const qsizetype room = limit - out.bytes.size();
            if (queuedOffset == 0 && first.size() <= room && out.bytes.isEmpty()) {
                out.bytes = std::move(first);
            } else {
                const qsizetype part = std::min(room, first.size() - queuedOffset);
                out.bytes.append(first.constData() + queuedOffset, part);
                queuedOffset += part;
                if (queuedOffset < first.size())
                    break;
            }
            queued.pop_front();
            queuedOffset = 0;
        }
        queuedBytes -= out.bytes.size();
        return out;
    }

    // Runs one step. With gridMutex held.
    void run(const Step& step) {
        if (step.bytes.isEmpty())
            grid.resize(step.cols, step.rows);
        else
            grid.feed(step.bytes.constData(), step.bytes.size());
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
                step = take(kSliceBytes);
            }
            run(step);
        }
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
            {
                const std::lock_guard lock(shared->queueMutex);
                if (shared->queued.empty()) {
                    shared->jobQueued = false;
                    return;
                }
                step = shared->take(kSliceBytes);
            }
            shared->run(step);
            done += step.bytes.size();
        }
        start(shared);
    }

    // Queues a step and starts the job unless it is on its way.
    static void push(const std::shared_ptr<Shared>& shared, Step step) {
        {
            const std::lock_guard lock(shared->queueMutex);
            shared->queue(std::move(step));
            if (shared->jobQueued)
                return;
            shared->jobQueued = true;
        }
        start(shared);
    }
};

HeadlessScreen::HeadlessScreen(int cols, int rows)
    : shared_(std::make_shared<Shared>(cols, rows)), cols_(std::max(cols, 1)),
      rows_(std::max(rows, 1)) {}

HeadlessScreen::~HeadlessScreen() {
    // A job still running finds nothing more to do.
    const std::lock_guard lock(shared_->queueMutex);
    shared_->queued.clear();
    shared_->queuedOffset = 0;
    shared_->queuedBytes = 0;
}

void HeadlessScreen::feed(const QByteArray& bytes) {
    if (!bytes.isEmpty())
        Shared::push(shared_, {bytes});
}

void HeadlessScreen::resize(int cols, int rows) {
    if (cols < 1 || rows < 1 || (cols == cols_ && rows == rows_))
        return;
    // In its place among the output: what came before is drawn at the old size.
    Shared::push(shared_, {QByteArray(), cols, rows});
    cols_ = cols;
    rows_ = rows;
}

QString HeadlessScreen::rowText(int row) const {
    const std::lock_guard lock(shared_->gridMutex);
    shared_->catchUp();
    return shared_->grid.rowText(row);
}

QStringList HeadlessScreen::rowTexts() const {
    const std::lock_guard lock(shared_->gridMutex);
    shared_->catchUp();
    QStringList rows;
    rows.reserve(shared_->grid.rows());
    for (int row = 0; row < shared_->grid.rows(); ++row)
        rows.append(shared_->grid.rowText(row));
    return rows;
}

} // namespace vantle
