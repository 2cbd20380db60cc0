#include "launcher/display_choice.h"

#include <QStringList>

namespace vantle {

DisplayChoice chooseDisplay(DisplayProbe& probe) {
    const QString x = qEnvironmentVariable("DISPLAY");
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    const QString asked = qEnvironmentVariable("QT_QPA_PLATFORM");
    // Platforms that need no display server, or that we cannot probe, are taken at their word.
    const bool wantsX = asked.isEmpty() || asked.startsWith(QLatin1String("xcb"));
    const bool wantsWayland = asked.isEmpty() || asked.startsWith(QLatin1String("wayland"));
    if (!wantsX && !wantsWayland)
        return {true, {}, {}};

    QStringList gone;
    bool xUsable = false;
    bool waylandUsable = false;
    if (wantsX && !x.isEmpty()) {
        xUsable = probe.xServerAnswers(x);
        if (!xUsable)
            gone << QStringLiteral("the X display \"%1\"").arg(x);
    }
    if (wantsWayland && !wayland.isEmpty()) {
        waylandUsable = probe.waylandAccepts(wayland);
        if (!waylandUsable)
            gone << QStringLiteral("the Wayland display \"%1\"").arg(wayland);
    }
    DisplayChoice choice;
    choice.usable = xUsable || waylandUsable;
    choice.unreachable = gone.join(QLatin1String(" or "));
    // Where only one answers, the toolkit must not pick the other.
    if (asked.isEmpty() && xUsable != waylandUsable)
        choice.platform = xUsable ? QStringLiteral("xcb") : QStringLiteral("wayland");
    return choice;
}

} // namespace vantle
