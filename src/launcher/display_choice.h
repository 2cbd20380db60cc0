#pragma once

#include "platform/display_probe.h"

#include <QString>

namespace vantle {

// What the environment's display variables lead to.
struct DisplayChoice {
    // A display can be opened.
    bool usable = false;
    // The toolkit platform to ask for, where only one of two displays answers;
    // empty: the toolkit's own choice.
    QString platform;
    // What could not be reached, for the console ("the X display \":77\"");
    // empty when everything named answers or nothing was named.
    QString unreachable;
};

// Reads DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM from the process
// environment and asks `probe` about each display named.
DisplayChoice chooseDisplay(DisplayProbe& probe);

} // namespace vantle
