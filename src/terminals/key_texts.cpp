#include "terminals/key_texts.h"

#include <array>

namespace vantle::KeyTexts {

namespace {

struct KeyNames {
    Key key;
    const QString* text; // null: a key without a text of its own
    const char* tmux;
    const char* cmux;
};

const std::array<KeyNames, 9>& table() {
    static const std::array<KeyNames, 9> keys{{
        {Key::enter, &enter, "Enter", "enter"},
        {Key::tab, &tab, "Tab", "tab"},
        {Key::shiftTab, &shiftTab, "BTab", "shift-tab"},
        {Key::up, &up, "Up", "up"},
        {Key::down, &down, "Down", "down"},
        {Key::escape, &escape, "Escape", "escape"},
        {Key::ctrlC, &ctrlC, "C-c", "ctrl-c"},
        {Key::ctrlU, &ctrlU, "C-u", "ctrl-u"},
        {Key::shiftEnter, nullptr, "S-Enter", "shift-enter"},
    }};
    return keys;
}

const KeyNames& namesOf(Key key) {
    for (const KeyNames& names : table())
        if (names.key == key)
            return names;
    return table().front();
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

QString tmuxName(Key key) {
    return QString::fromLatin1(namesOf(key).tmux);
}

QString cmuxName(Key key) {
    return QString::fromLatin1(namesOf(key).cmux);
}

} // namespace vantle::KeyTexts
