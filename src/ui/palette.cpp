#include "ui/palette.h"

#include "platform/color_scheme.h"

#include <QApplication>
#include <QPalette>

namespace vantle {

QColor colorFromHex(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto isAlnum = [&](qsizetype i) { return text.at(i).isLetterOrNumber(); };
    while (begin < end && !isAlnum(begin))
        ++begin;
    while (end > begin && !isAlnum(end - 1))
        --end;
    const QStringView trimmed = text.mid(begin, end - begin);

    // Scanner rules: optional 0x, then hex digits up to the first other character.
    quint64 number = 0;
    qsizetype i = 0;
    if (trimmed.size() >= 2 && trimmed.at(0) == u'0' &&
        (trimmed.at(1) == u'x' || trimmed.at(1) == u'X'))
        i = 2;
    for (; i < trimmed.size(); ++i) {
        const char16_t c = trimmed.at(i).unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            break;
        number = (number << 4) | quint64(digit);
        number &= 0xFFFFFFFFFFFFull;
    }
    if (trimmed.size() != 6)
        return QColor::fromRgb(0, 0, 0);
    return QColor::fromRgb(int((number >> 16) & 0xFF), int((number >> 8) & 0xFF),
                           int(number & 0xFF));
}

AppearanceState& AppearanceState::shared() {
    // VANTLE_APPEARANCE=dark or light forces one (screenshots).
    static AppearanceState* state = [] {
        auto* made = new AppearanceState;
        made->forced_ = parse(qEnvironmentVariable("VANTLE_APPEARANCE"));
        return made;
    }();
    return *state;
}

void AppearanceState::followDesktop() {
    if (watcher_)
        return;
    watcher_ = new ColorSchemeWatcher(this);
    connect(
        watcher_, &ColorSchemeWatcher::preferenceChanged, this, [this](std::optional<bool> dark) {
            setDesktopPreference(dark ? std::optional(*dark ? Appearance::dark : Appearance::light)
                                      : std::nullopt);
        });
    watcher_->start();
}

Appearance AppearanceState::current() const {
    if (forced_)
        return *forced_;
    if (desktop_)
        return *desktop_;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) &&
        QApplication::palette().color(QPalette::Window).lightness() < 128)
        return Appearance::dark;
    return Appearance::light;
}

void AppearanceState::setForced(std::optional<Appearance> appearance) {
    const Appearance before = current();
    forced_ = appearance;
    if (current() != before)
        emit changed();
}

void AppearanceState::setDesktopPreference(std::optional<Appearance> appearance) {
    const Appearance before = current();
    desktop_ = appearance;
    if (current() != before)
        emit changed();
}

std::optional<Appearance> AppearanceState::parse(const QString& text) {
    if (text == QLatin1String("dark"))
        return Appearance::dark;
    if (text == QLatin1String("light"))
        return Appearance::light;
    return std::nullopt;
}

QColor DynamicColor::resolve(Appearance appearance) const {
    return colorFromHex(appearance == Appearance::dark ? dark : light);
}

DynamicColor dynamicColor(QString dark, QString light) {
    return DynamicColor{std::move(dark), std::move(light)};
}

namespace Palette {

const DynamicColor& backgroundColor() {
    static const DynamicColor color = dynamicColor("#1D1B19", "#F4EEE0");
    return color;
}
QColor background() {
    return backgroundColor().current();
}
QColor card() {
    static const DynamicColor color = dynamicColor("#26231F", "#FBF7EC");
    return color.current();
}
QColor inset() {
    static const DynamicColor color = dynamicColor("#211E1A", "#EDE7D6");
    return color.current();
}
QColor text() {
    static const DynamicColor color = dynamicColor("#ECE6DA", "#17130F");
    return color.current();
}
QColor secondaryText() {
    static const DynamicColor color = dynamicColor("#B3AB9F", "#5A524A");
    return color.current();
}
QColor muted() {
    // Lighter than the secondary text, yet readable (4.5:1) on every surface.
    static const DynamicColor color = dynamicColor("#968F87", "#6C6058");
    return color.current();
}
QColor hairline() {
    // The primary label colour of the appearance, nearly transparent.
    QColor color = AppearanceState::shared().current() == Appearance::dark ? QColor(Qt::white)
                                                                           : QColor(Qt::black);
    color.setAlphaF(0.09f);
    return color;
}
// The status hues keep their colour in light, darker so that their text reads there.
QColor active() {
    static const DynamicColor color = dynamicColor("#5AAD82", "#366D51");
    return color.current();
}
QColor attention() {
    static const DynamicColor color = dynamicColor("#E0A23C", "#835915");
    return color.current();
}
QColor paused() {
    static const DynamicColor color = dynamicColor("#D27844", "#994F25");
    return color.current();
}
QColor destructive() {
    static const DynamicColor color = dynamicColor("#D97361", "#AD3D29");
    return color.current();
}

} // namespace Palette

} // namespace vantle
