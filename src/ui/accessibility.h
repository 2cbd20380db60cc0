#pragma once

namespace vantle {

// What a screen reader is told beyond Qt's defaults: the popover and the
// settings are a window and a dialog among the application's children (the
// popup too), and decorative images and lines carry no name. Safe to call
// more than once; takes effect for objects not yet asked about.
void installAccessibleRoles();

} // namespace vantle
