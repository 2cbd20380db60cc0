#include "platform/instance_lock.h"

#include "platform/app_paths.h"

namespace vantle {

QString InstanceLock::folder() {
    const QString support = AppPaths::supportDirectory();
    AppPaths::ensureDirectory(support);
    return support;
}

} // namespace vantle
