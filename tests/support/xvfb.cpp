#include "support/xvfb.h"

#include <QTest>

namespace vantle::test {

QString startXvfb(QProcess& xvfb, const QString& size) {
    // -displayfd: the server writes the number of the free display it took.
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"});
    if (!xvfb.waitForStarted(10000))
        return {};
    QByteArray number;
    const bool said = QTest::qWaitFor(
        [&] {
            number += xvfb.readAllStandardOutput();
            return number.contains('\n');
        },
        30000);
    return said ? ":" + QString::fromLatin1(number.trimmed()) : QString();
}

} // namespace vantle::test
