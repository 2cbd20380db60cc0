// Fuzz entry: arbitrary text as an internet date-time. What parses must be a
// finite time that Qt's own reading of the same text agrees with.
#include "transcripts/rfc3339.h"

#include <QDateTime>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto seconds = vantle::parseRfc3339(text);
    if (!seconds)
        return 0;
    if (!std::isfinite(*seconds))
        std::abort();
    // Qt reads whole milliseconds and no leap second; compare where it can.
    const QDateTime qt = QDateTime::fromString(text.toUpper(), Qt::ISODateWithMs);
    if (qt.isValid() && qt.date().year() >= 1 && text.mid(17, 2) != QLatin1String("60") &&
        std::fabs(double(qt.toMSecsSinceEpoch()) / 1000.0 - *seconds) > 0.001) {
        std::fprintf(stderr, "%s: %f against Qt's %lld ms\n", qPrintable(text), *seconds,
                     qt.toMSecsSinceEpoch());
        std::abort();
    }
    return 0;
}
