#pragma once

#include <QProcess>
#include <QString>

namespace vantle::test {

// Starts a real X server (Xvfb, no TCP) in `xvfb` on a display number no
// other server holds, with a screen of `size` ("1024x600"). Gives ":N" once
// it takes clients, or an empty text when it did not start.
QString startXvfb(QProcess& xvfb, const QString& size);

} // namespace vantle::test
