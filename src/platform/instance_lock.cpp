#include "platform/instance_lock.h"

#include "platform/app_paths.h"

#include <QFileInfo>

namespace vantle {

QString InstanceLock::folder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    const QString support = AppPaths::supportDirectory();
    AppPaths::ensureDirectory(support);
    return support;
}

} // namespace vantle
