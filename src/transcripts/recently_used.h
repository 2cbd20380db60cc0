#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <utility>

namespace vantle {

// A few shared objects by key, the ones asked for most recently kept: each
// holds something costly (a change log, what was read of a file), so only a
// few live at once. Safe to use from any thread.
template <typename Value> class RecentlyUsed {
public:
    explicit RecentlyUsed(qsizetype kept) : kept_(kept) {}

    // The object of `key`, made by `make()` when none is kept.
    template <typename Make> std::shared_ptr<Value> get(const QString& key, Make make) {
        std::lock_guard lock(mutex_);
        for (qsizetype i = 0; i < values_.size(); ++i) {
            if (values_[i].first == key) {
                values_.move(i, 0);
                return values_.first().second;
            }
        }
        if (values_.size() >= kept_)
            values_.removeLast();
        values_.prepend({key, make()});
        return values_.first().second;
    }

private:
    std::mutex mutex_;
    const qsizetype kept_;
    QList<std::pair<QString, std::shared_ptr<Value>>> values_;
};

} // namespace vantle
