#pragma once

#include <QProcess>
#include <QString>

namespace vantle::test {

// Starts a real X server (Xvfb, no TCP) in `xvfb` on a display it picks
// itself, with a screen of `size` ("1024x600"). Gives ":N", or an empty text
// when it did not start.
QString startXvfb(QProcess& xvfb, const QString& size);

} // namespace vantle::test
