// Seconds until a usage limit lifts, from "resets in 2 hours" or "resets 3pm".
#include "state/classifier/agent_screen_state.h"
#include "state/classifier/screen_text.h"

#include <QVarLengthArray>
#include <limits>

namespace vantle {

using namespace screen_text;

namespace {

constexpr qint64 secondsPerDay = 24 * 3600;

QDateTime utcAt(qint64 secs) {
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

// The instant at which `zone` shows `time` on `date`: the first one when the
// wall-clock time occurs twice, the end of the gap when it is skipped.
std::optional<QDateTime> wallClockInstant(QDate date, QTime time, const QTimeZone& zone) {
    if (!date.isValid() || !time.isValid() || !zone.isValid())
        return std::nullopt;
    // The wall-clock reading counted as if it were UTC; the instant is this minus the offset.
    const qint64 wall = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    const QDateTime from = utcAt(wall - 2 * secondsPerDay);
    const QDateTime to = utcAt(wall + 2 * secondsPerDay);

    struct Change {
        qint64 at;
        int before;
        int after;
    };
    QVarLengthArray<Change, 4> changes;
    QVarLengthArray<int, 5> offsets;
    int offset = zone.offsetFromUtc(from);
    offsets.append(offset);
    if (zone.hasTransitions()) {
        for (const QTimeZone::OffsetData& t : zone.transitions(from, to)) {
            changes.append(Change{t.atUtc.toSecsSinceEpoch(), offset, t.offsetFromUtc});
            offset = t.offsetFromUtc;
            offsets.append(offset);
        }
    }

    std::optional<qint64> first;
    for (int candidate : offsets) {
        const qint64 instant = wall - candidate;
        if (zone.offsetFromUtc(utcAt(instant)) == candidate && (!first || instant < *first))
            first = instant;
    }
    if (first)
        return QDateTime::fromSecsSinceEpoch(*first, zone);
    for (const Change& c : changes) {
        if (c.at + c.before <= wall && wall < c.at + c.after)
            return QDateTime::fromSecsSinceEpoch(c.at, zone);
    }
    return std::nullopt;
}

std::optional<qint64> relativeSeconds(QStringView text) {
    static const QRegularExpression relative = compiledPattern(
        QStringLiteral("(?:resuming|resets?|try again)\\s+in\\s+(\\d+)\\s*(hour|hr|h|min|m)"));
    const auto match = relative.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto count = parseDigits(match.capturedView(1));
    if (!count)
        return std::nullopt;
    const qint64 unit = match.capturedView(2).startsWith(u'h') ? 3600 : 60;
    // A huge count saturates rather than overflowing.
    const qint64 limit = std::numeric_limits<qint64>::max() / unit;
    return std::min(*count, limit) * unit;
}

std::optional<qint64> clockSeconds(QStringView text, const QDateTime& now, const QTimeZone& zone) {
    static const QRegularExpression clock = compiledPattern(
        QStringLiteral("resets?\\s+(?:at\\s+)?(\\d{1,2})(?::(\\d{2}))?\\s*(am|pm)?"));
    const auto match = clock.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    auto hour = parseDigits(match.capturedView(1));
    const auto minute = match.hasCaptured(2) ? parseDigits(match.capturedView(2)) : qint64(0);
    if (!hour || !minute)
        return std::nullopt;
    const QStringView suffix = match.capturedView(3);
    if (suffix == u"pm" && *hour < 12)
        *hour += 12;
    else if (suffix == u"am" && *hour == 12)
        *hour = 0;
    if (*hour > 23 || *minute > 59)
        return std::nullopt;

    const QDate today = now.toTimeZone(zone).date();
    auto target = wallClockInstant(today, QTime(int(*hour), int(*minute)), zone);
    if (!target)
        return std::nullopt;
    if (*target <= now) {
        const QDateTime local = target->toTimeZone(zone);
        if (auto next = wallClockInstant(local.date().addDays(1), local.time(), zone))
            target = next;
    }
    const qint64 seconds = now.msecsTo(*target) / 1000;
    if (seconds < 1)
        return std::nullopt;
    return seconds;
}

} // namespace

std::optional<qint64> AgentScreenState::parseRetrySeconds(QStringView text, const QDateTime& now,
                                                          const QTimeZone& zone) {
    // A count too long for 64 bits falls through to the clock form.
    if (const auto seconds = relativeSeconds(text))
        return seconds;
    return clockSeconds(text, now, zone);
}

} // namespace vantle
