#include "appinfo/osascript_path.h"

#include "appinfo/app_paths.h"
#include "appinfo/user_defaults.h"

#include <optional>

namespace vantle::Osascript {

QString programPath() {
    // One object per settings file, so a lookup costs a stat, not a read.
    thread_local std::optional<UserDefaults> defaults;
    if (!defaults || defaults->path() != AppPaths::userDefaultsFile())
        defaults.emplace();
    const std::optional<QString> chosen = defaults->string(QLatin1String(programPathKey));
    return chosen && !chosen->isEmpty() ? *chosen : QString::fromLatin1(defaultProgramPath);
}

} // namespace vantle::Osascript
