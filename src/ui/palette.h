#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace vantle {

// A six-digit hexadecimal colour ("#5AAD82", blanks and "#" around it
// ignored); anything else gives opaque black.
QColor colorFromHex(QStringView text);

class ColorSchemeWatcher;

enum class Appearance { light, dark };

// The appearance the popover's colours follow: a forced one (for screenshots),
// else the desktop's colour-scheme preference, else the lightness of the
// application palette's window colour. Main thread.
class AppearanceState : public QObject {
    Q_OBJECT
public:
    static AppearanceState& shared();

    Appearance current() const;
    void setForced(std::optional<Appearance> appearance);
    // What the desktop prefers; absent when it states no preference.
    void setDesktopPreference(std::optional<Appearance> appearance);

    // Starts following the desktop portal's preference.
    void followDesktop();

    // "dark" or "light"; anything else is no appearance.
    static std::optional<Appearance> parse(const QString& text);

signals:
    void changed();

private:
    std::optional<Appearance> forced_;
    std::optional<Appearance> desktop_;
    ColorSchemeWatcher* watcher_ = nullptr;
};

// A colour that follows the appearance: the text is converted each time the
// colour is resolved.
struct DynamicColor {
    QString dark;
    QString light;
    QColor resolve(Appearance appearance) const;
    QColor current() const { return resolve(AppearanceState::shared().current()); }
};
DynamicColor dynamicColor(QString dark, QString light);

// The popover's named colours.
namespace Palette {
const DynamicColor& backgroundColor();
QColor background();
QColor card();
QColor inset();
QColor text();
QColor secondaryText();
QColor muted();
QColor hairline();
QColor active();
QColor attention();
QColor paused();
// Destructive commands.
QColor destructive();
} // namespace Palette

} // namespace vantle
