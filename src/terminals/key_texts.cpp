#include "terminals/key_texts.h"

#include <array>

namespace vantle::KeyTexts {

namespace {

struct KeyNames {
    Key key;
    const QString* text; // null: a key without a text of its own
};

const std::array<KeyNames, 9>& table() {
    static const std::array<KeyNames, 9> keys{{
        {Key::enter, &enter},
        {Key::tab, &tab},
        {Key::shiftTab, &shiftTab},
        {Key::up, &up},
        {Key::down, &down},
        {Key::escape, &escape},
        {Key::ctrlC, &ctrlC},
        {Key::ctrlU, &ctrlU},
        {Key::shiftEnter, nullptr},
    }};
    return keys;
}

} // namespace

std::optional<Key> keyOfText(const QString& text) {
    for (const KeyNames& names : table())
        if (names.text && *names.text == text)
            return names.key;
    return std::nullopt;
}

std::optional<Key> interruptKeyOf(const QByteArray& bytes) {
    const auto key = keyOfText(QString::fromUtf8(bytes));
    if (key == Key::escape || key == Key::ctrlC)
        return key;
    return std::nullopt;
}

} // namespace vantle::KeyTexts
