#pragma once

#include <QStringView>

#include <optional>

namespace vantle {

// Parses an internet date-time ("2026-03-01T12:30:45.123Z",
// "2026-03-01T12:30:45+02:00") into seconds since 1970. Strict: the date, the
// time with colons and a zone (Z or an offset with a colon) must all be there
// and in range; a time without a zone does not parse.
std::optional<double> parseRfc3339(QStringView text);

} // namespace vantle
