#include "link/pairing_code.h"

namespace vantle {

// QString::trimmed() drops what QChar::isSpace() calls space: the Unicode
// separators plus tab, line feed, vertical tab, form feed, carriage return and
// next line, which is the set the phone trims too.
QString normalizePairingCode(const QString& code) {
    return code.trimmed().toUpper();
}

} // namespace vantle
