#include "services/file_system_watcher.h"

namespace vantle {

namespace {
const char* const kKindNames[] = {"created", "modified", "deleted", "renamed"};
const char* const kStateNames[] = {"pending", "approved", "rejected"};
} // namespace

QString FileChangeRecord::kindName(ChangeKind kind) {
    return QLatin1String(kKindNames[int(kind)]);
}

std::optional<FileChangeRecord::ChangeKind> FileChangeRecord::kindFromName(const QString& name) {
    for (int i = 0; i < 4; ++i)
        if (name == QLatin1String(kKindNames[i]))
            return ChangeKind(i);
    return std::nullopt;
}

QString FileChangeRecord::stateName(ApprovalState state) {
    return QLatin1String(kStateNames[int(state)]);
}

std::optional<FileChangeRecord::ApprovalState>
FileChangeRecord::stateFromName(const QString& name) {
    for (int i = 0; i < 3; ++i)
        if (name == QLatin1String(kStateNames[i]))
            return ApprovalState(i);
    return std::nullopt;
}

} // namespace vantle
