// Fuzz entry: the user-defaults file. Whatever it holds, typed reads answer
// and a write leaves a file that loads back with the written value.
#include "platform/user_defaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantle;
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("defaults.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    UserDefaults defaults(path);
    for (const QString& key :
         {QStringLiteral("relayEnabled"), QStringLiteral("relayWSURL"), QStringLiteral("")}) {
        (void)defaults.boolValue(key);
        (void)defaults.string(key);
        (void)defaults.number(key);
    }
    defaults.setString(QStringLiteral("relayWSURL"), QStringLiteral("wss://example.invalid"));
    if (UserDefaults(path).string(QStringLiteral("relayWSURL")) !=
        QStringLiteral("wss://example.invalid")) {
        std::fprintf(stderr, "a written value did not load back\n");
        std::abort();
    }
    return 0;
}
