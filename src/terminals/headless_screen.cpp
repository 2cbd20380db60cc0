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

} // namespace

// The emulator and what is queued for it, shared with the job that feeds it.
struct HeadlessScreen::Shared {
    Shared(int cols, int rows) : grid(cols, rows) {}

    // Guards the grid; held by whoever feeds it or reads it.
    std::mutex gridMutex;
    ScreenGrid grid;

    // Guards what follows; held only to queue or take bytes.
    std::mutex queueMutex;
    std::deque<QByteArray> queued;
    qsizetype queuedOffset = 0; // already fed of the first queued block
    bool jobQueued = false;

    // Takes up to `limit` queued bytes, in order. With queueMutex held.
    QByteArray take(qsizetype limit) {
        QByteArray out;
        while (!queued.empty() && out.size() < limit) {
            QByteArray& first = queued.front();
            const qsizetype room = limit - out.size();
            if (queuedOffset == 0 && first.size() <= room && out.isEmpty()) {
                out = std::move(first);
            } else {
                const qsizetype part = std::min(room, first.size() - queuedOffset);
                out.append(first.constData() + queuedOffset, part);
                queuedOffset += part;
                if (queuedOffset < first.size())
                    break;
            }
            queued.pop_front();
            queuedOffset = 0;
        }
        return out;
    }

    // Feeds everything queued. With gridMutex held.
    void catchUp() {
        for (;;) {
            QByteArray bytes;
            {
                const std::lock_guard lock(queueMutex);
                bytes = take(kSliceBytes);
            }
            if (bytes.isEmpty())
                return;
            grid.feed(bytes.constData(), bytes.size());
        }
    }

    static void start(const std::shared_ptr<Shared>& shared) {
        QThreadPool::globalInstance()->start([shared] { run(shared); });
    }

    // The job: slices of the queue until it is empty or the job's share is
    // used up.
    static void run(const std::shared_ptr<Shared>& shared) {
        for (qsizetype done = 0; done < kJobBytes;) {
            const std::lock_guard gridLock(shared->gridMutex);
            QByteArray bytes;
            {
                const std::lock_guard lock(shared->queueMutex);
                bytes = shared->take(kSliceBytes);
                if (bytes.isEmpty()) {
                    shared->jobQueued = false;
                    return;
                }
            }
            shared->grid.feed(bytes.constData(), bytes.size());
            done += bytes.size();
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
}

void HeadlessScreen::feed(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    {
        const std::lock_guard lock(shared_->queueMutex);
        shared_->queued.push_back(bytes);
        if (shared_->jobQueued)
            return;
        shared_->jobQueued = true;
    }
    Shared::start(shared_);
}

void HeadlessScreen::resize(int cols, int rows) {
    if (cols < 1 || rows < 1 || (cols == cols_ && rows == rows_))
        return;
    const std::lock_guard lock(shared_->gridMutex);
    shared_->catchUp();
    shared_->grid.resize(cols, rows);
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
    rows.reserve(rows_);
    for (int row = 0; row < rows_; ++row)
        rows.append(shared_->grid.rowText(row));
    return rows;
}

} // namespace vantle
