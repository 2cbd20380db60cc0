#pragma once

#include <QAccessible>
#include <QMetaObject>

namespace vantle {

// What a screen reader is told beyond Qt's defaults: the windows are among the
// application's children (the popup too), each in the role it plays (below),
// and decorative images and lines carry no name. Safe to call
// more than once; takes effect for objects not yet asked about.
void installAccessibleRoles();

// A top-level widget of class `window` plays `role` (the popover a window, the
// settings a dialog). Installs the roles above too. Called by the window's
// constructor, before a screen reader asks about it; main thread only.
void playAccessibleRole(const QMetaObject& window, QAccessible::Role role);

} // namespace vantle
