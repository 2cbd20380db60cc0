#include "transcripts/rfc3339.h"

#include <QString>
#include <gtest/gtest.h>

using namespace vantle;

TEST(Rfc3339, AcceptsInternetDateTimesOnly) {
    const struct {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0.0},
        {"2026-03-01T10:00:01.250Z", 1772359201.25},
        {"2026-03-01T10:00:01Z", 1772359201.0},
        {"2026-03-01T12:00:01+02:00", 1772359201.0},
        {"2026-03-01T09:30:01-00:30", 1772359201.0},
        {"2024-02-29T00:00:00z", 1709164800.0},
        {"1969-12-31T23:59:59Z", -1.0},
        {"2026-03-01T10:00:01.123456789123Z", 1772359201.123456789},
        // Refused: no zone, no colon in the offset, bad ranges, loose forms.
        {"2026-03-01T10:00:01", std::nullopt},
        {"2026-03-01T10:00:01.5", std::nullopt},
        {"2026-03-01T10:00:01+0200", std::nullopt},
        {"2026-03-01 10:00:01Z", std::nullopt},
        {"2026-3-01T10:00:01Z", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-03-01T24:00:00Z", std::nullopt},
        {"2026-03-01T10:60:00Z", std::nullopt},
        {"2026-03-01T10:00:00.Z", std::nullopt},
        {"2026-03-01T10:00:00Z ", std::nullopt},
        {"2026-03-01T10:00:00+24:00", std::nullopt},
        {"", std::nullopt},
        {"not a date", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseRfc3339(QString::fromUtf8(c.text));
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
        if (parsed) {
            EXPECT_NEAR(*parsed, *c.seconds, 1e-6);
        }
    }
}
