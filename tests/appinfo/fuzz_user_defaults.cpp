// Fuzz entry: the user-defaults file. Whatever it holds, typed reads answer;
// a write into a file holding a JSON object loads back with the written value,
// and any other file is left byte for byte. The broken text's position and
// key names are found without a crash, and the wrong character inside it.
#include "appinfo/user_defaults.h"

#include <QFile>
#include <QJsonDocument>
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
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)UserDefaultsText::keysNamed(text);
    (void)UserDefaultsText::position(text, int(size / 2));
    QJsonParseError error{};
    const bool usable = QJsonDocument::fromJson(text, &error).isObject();
    if (error.error != QJsonParseError::NoError) {
        const int wrong = UserDefaultsText::mistakeOffset(text, error);
        if (wrong < 0 || wrong > text.size()) {
            std::fprintf(stderr, "a mistake placed outside the text\n");
            std::abort();
        }
        (void)UserDefaultsText::position(text, wrong);
    }
    UserDefaults defaults(path);
    for (const QString& key :
         {QStringLiteral("relayEnabled"), QStringLiteral("relayWSURL"), QStringLiteral("")}) {
        (void)defaults.boolValue(key);
        (void)defaults.string(key);
        (void)defaults.number(key);
    }
    defaults.setString(QStringLiteral("relayWSURL"), QStringLiteral("wss://example.invalid"));
    if (usable && UserDefaults(path).string(QStringLiteral("relayWSURL")) !=
                      QStringLiteral("wss://example.invalid")) {
        std::fprintf(stderr, "a written value did not load back\n");
        std::abort();
    }
    if (!usable) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != text) {
            std::fprintf(stderr, "a file that does not parse was written over\n");
            std::abort();
        }
    }
    return 0;
}
