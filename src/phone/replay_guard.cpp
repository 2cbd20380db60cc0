#include "phone/replay_guard.h"

#include <algorithm>

namespace vantle {

bool ReplayGuard::admit(const QUuid& clientID, const SessionKey& key, const QUuid& id, double ts) {
    Window& window = windows_[clientID];
    if (window.key != key)
        window = Window{key, {}, {}, -std::numeric_limits<double>::infinity()};
    if (!(ts > window.floor) || window.ids.contains(id))
        return false;
    window.ids.insert(id, ts);
    window.byTime.emplace(ts, id);
    if (window.ids.size() > kWindow) {
        const auto oldest = window.byTime.begin();
        window.floor = std::max(window.floor, oldest->first);
        window.ids.remove(oldest->second);
        window.byTime.erase(oldest);
    }
    return true;
}

void ReplayGuard::keepOnly(const QHash<QUuid, SessionKey>& keys) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        const auto key = keys.constFind(it.key());
        if (key == keys.cend() || *key != it->key)
            it = windows_.erase(it);
        else
            ++it;
    }
}

} // namespace vantle
