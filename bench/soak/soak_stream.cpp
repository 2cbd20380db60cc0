#include "soak_stream.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace vantle::soak {

namespace {

// No fake agent writes anywhere near this many lines; a larger number read
// from a chunk is garbage, and the stream is never built out that far.
constexpr qint64 kMaxLine = 1000000;
constexpr int kProblems = 8;

// The bytes the agent wrote, "line <name> <n>\r\n" for n from 1, built out as
// far as it is looked at.
class IdealStream {
public:
    explicit IdealStream(const QString& name) : prefix_("line " + name.toUtf8() + ' ') {}

    // Where line `k` (from 1) begins; line k ends where line k + 1 begins.
    qint64 start(qint64 k) {
        grow(k);
        return starts_[size_t(k)];
    }
    // The line that holds byte `offset`, 0 past the lines it may build.
    qint64 lineAt(qint64 offset) {
        while (starts_.back() <= offset && qint64(starts_.size()) <= kMaxLine)
            grow(qint64(starts_.size()));
        if (starts_.back() <= offset)
            return 0;
        return qint64(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) -
               1;
    }
    bool matches(qint64 at, QByteArrayView bytes) {
        if (at < 0 || bytes.isEmpty())
            return false;
        qint64 k = lineAt(at);
        if (k == 0)
            return false;
        QByteArray text = line(k);
        qsizetype in = qsizetype(at - start(k));
        for (const char c : bytes) {
            if (in == text.size()) {
                if (++k > kMaxLine)
                    return false;
                text = line(k);
                in = 0;
            }
            if (text[in++] != c)
                return false;
        }
        return true;
    }
    // The lines whose final line feed lies in [from, to).
    std::pair<qint64, qint64> linesEndingIn(qint64 from, qint64 to) {
        if (to <= from)
            return {1, 0};
        const qint64 first = lineAt(from);
        qint64 last = lineAt(to - 1);
        if (first == 0 || last == 0)
            return {1, 0};
        if (start(last + 1) - 1 >= to)
            --last; // the last one is cut before its end
        return {first, last};
    }
    QByteArray prefix() const { return prefix_; }

private:
    QByteArray line(qint64 k) const { return prefix_ + QByteArray::number(k) + "\r\n"; }
    void grow(qint64 k) {
        while (qint64(starts_.size()) <= k) {
            const qint64 n = qint64(starts_.size());
            starts_.push_back(starts_.back() + line(n - 1).size());
        }
    }

    QByteArray prefix_;
    std::vector<qint64> starts_{0, 0}; // [k] = where line k begins; [0] unused
};

class Judge {
public:
    Judge(const QString& name, OutputVerdict& verdict)
        : ideal_(name), verdict_(verdict),
          firstLine_(QStringLiteral("(?:^|\\n)(") +
                     QRegularExpression::escape(QString::fromUtf8(ideal_.prefix())) +
                     QStringLiteral("(\\d{1,7})\\r\\n)")) {}

    // As it arrived: numbers that came again or behind a higher one.
    void arrived(const ChunkArrival& arrival) {
        if (const auto before = arrived_.constFind(arrival.sequence); before != arrived_.cend()) {
            if (*before == arrival.data) {
                ++verdict_.chunksRepeated;
                problem("chunk repeated",
                        QStringLiteral("chunk %1 came again, the same bytes")
                            .arg(arrival.sequence));
            } else {
                ++verdict_.chunksTwice;
                problem("chunk again",
                        QStringLiteral("chunk %1 came again with other bytes").arg(arrival.sequence));
            }
            return;
        }
        if (arrived_.isEmpty())
            firstArrived_ = arrival.sequence;
        // A phone that got the session live before it asked is replayed the
        // history below what came first: its own rising run, placed by number.
        quint64& highest = arrival.sequence < firstArrived_ ? historyHighest_ : highest_;
        if (highest != 0 && arrival.sequence < highest) {
            ++verdict_.chunksBehind;
            problem("chunk behind", QStringLiteral("chunk %1 came after chunk %2")
                                        .arg(arrival.sequence)
                                        .arg(highest));
        }
        arrived_.insert(arrival.sequence, arrival.data);
        highest = std::max(highest, arrival.sequence);
    }

    // In the phone's place for it: by number, each number once.
    void chunk(const ChunkArrival& arrival) {
        if (placed_.contains(arrival.sequence) && placed_.value(arrival.sequence) == arrival.data)
            return;
        placed_.insert(arrival.sequence, arrival.data);

        const SkipNotices found = findSkipNotices(arrival.data);
        if (found.malformed) {
            ++verdict_.badNotices;
            problem("bad notice", QStringLiteral("chunk %1 says \"skipped\" but holds no notice: \"%2\"")
                        .arg(arrival.sequence)
                        .arg(QString::fromUtf8(arrival.data.left(120))));
        }
        qsizetype from = 0;
        for (const SkipNotice& notice : found.notices) {
            piece(arrival.data.mid(from, notice.begin - from));
            skip(notice);
            from = notice.end;
        }
        piece(arrival.data.mid(from));
    }

    void finish(qint64 written, qint64 writtenBeforeAsk, qint64 historyLines) {
        count(written, writtenBeforeAsk, historyLines);
        sayProblems();
    }

private:
    void count(qint64 written, qint64 writtenBeforeAsk, qint64 historyLines) {
        placeCarry();
        qint64 first = 0, last = 0;
        for (auto it = lines_.cbegin(); it != lines_.cend(); ++it) {
            if (it.value() == kReceived)
                first = first == 0 ? it.key() : std::min(first, it.key());
            last = std::max(last, it.key());
        }
        verdict_.firstLine = first;
        verdict_.lastLine = last;
        const qint64 reach = std::max<qint64>(1, writtenBeforeAsk - historyLines + 1);
        if (first == 0) {
            // Nothing in place: whatever the replay owed and the agent wrote since.
            verdict_.expected = std::max<qint64>(0, written - reach + 1);
            verdict_.skipped = std::min(unplacedSkips_, verdict_.expected);
            verdict_.lost = verdict_.expected - verdict_.skipped;
            if (verdict_.lost > 0)
                problem("none", QStringLiteral("none of lines %1..%2 came").arg(reach).arg(written));
            return;
        }
        if (writtenBeforeAsk > 0 && first > reach) {
            verdict_.historyShort = first - reach;
            problem("short", QStringLiteral("the replay began at line %1, %2 of the %3 written before the "
                                   "ask were due")
                        .arg(first)
                        .arg(std::min(writtenBeforeAsk, historyLines))
                        .arg(writtenBeforeAsk));
        }
        const qint64 top = std::max(written, last);
        verdict_.expected = top - first + 1;
        qint64 gapFrom = 0;
        const auto closeGap = [&](qint64 end) {
            if (gapFrom != 0)
                problem("gap", QStringLiteral("lines %1..%2 never came and no notice named them")
                            .arg(gapFrom)
                            .arg(end));
            gapFrom = 0;
        };
        for (qint64 k = first; k <= top; ++k) {
            const char state = lines_.value(k, 0);
            if (state == kReceived)
                ++verdict_.received;
            else if (state == kSkipped)
                ++verdict_.skipped;
            else
                ++verdict_.lost;
            if (state == 0 && gapFrom == 0)
                gapFrom = k;
            else if (state != 0)
                closeGap(k - 1);
        }
        closeGap(top);
    }

    static constexpr char kReceived = 'r';
    static constexpr char kSkipped = 's';

    // The first of each kind, in words, and how many more there were.
    void problem(const QString& kind, const QString& text) {
        auto found = problems_.find(kind);
        if (found == problems_.end()) {
            problemOrder_.append(kind);
            problems_.insert(kind, {text, 0});
        } else {
            ++found->second;
        }
    }
    void sayProblems() {
        for (const QString& kind : std::as_const(problemOrder_).first(
                 std::min<qsizetype>(kProblems, problemOrder_.size()))) {
            const auto& [text, more] = problems_.value(kind);
            verdict_.problems.append(more == 0 ? text
                                               : QStringLiteral("%1 (and %2 more like it)")
                                                     .arg(text)
                                                     .arg(more));
        }
    }

    // Bytes that cannot be placed alone before anything was placed wait for
    // the next bytes: a first chunk may end inside a line.
    void placeCarry() {
        if (carry_.isEmpty())
            return;
        ++verdict_.garbled;
        problem("garbled", QStringLiteral("\"%1\" fits nowhere in the stream")
                    .arg(QString::fromUtf8(carry_.left(60))));
        carry_.clear();
    }

    std::optional<qint64> locate(const QByteArray& bytes) {
        if (afterNotice_) {
            for (qint64 at = afterNotice_->first; at <= afterNotice_->second; ++at)
                if (ideal_.matches(at, bytes))
                    return at;
        }
        if (cursor_ && ideal_.matches(*cursor_, bytes))
            return cursor_;
        const auto found = firstLine_.match(QString::fromLatin1(bytes));
        if (found.hasMatch()) {
            const qint64 k = found.captured(2).toLongLong();
            if (k >= 1 && k <= kMaxLine) {
                const qint64 at = ideal_.start(k) - found.capturedStart(1);
                if (ideal_.matches(at, bytes))
                    return at;
            }
            return std::nullopt;
        }
        if (!cursor_)
            return std::nullopt;
        // A piece shorter than a line: near where the stream stands.
        for (qint64 distance = 0; distance <= 256; ++distance)
            for (const qint64 at : {*cursor_ + distance, *cursor_ - distance})
                if (ideal_.matches(at, bytes))
                    return at;
        return std::nullopt;
    }

    void piece(QByteArray bytes) {
        if (bytes.isEmpty())
            return;
        if (!carry_.isEmpty()) {
            bytes.prepend(carry_);
            carry_.clear();
        }
        const auto at = locate(bytes);
        const auto range = afterNotice_;
        afterNotice_.reset();
        if (!at) {
            if (!cursor_ && bytes.size() < 64 && !bytes.contains(ideal_.prefix())) {
                carry_ = bytes;
                return;
            }
            ++verdict_.garbled;
            problem("garbled", QStringLiteral("\"%1\" fits nowhere in the stream")
                        .arg(QString::fromUtf8(bytes.left(60))));
            return;
        }
        const qint64 end = *at + bytes.size();
        // After a notice of unknown size: what lies between is what it named.
        const bool afterUnknown = std::exchange(unknownGap_, false) && cursor_ && *at > *cursor_;
        if (afterUnknown) {
            const auto [from, to] = ideal_.linesEndingIn(*cursor_, *at);
            for (qint64 k = from; k <= to; ++k)
                markSkipped(k);
        }
        const bool inPlace = !cursor_ || *at == *cursor_ || afterUnknown ||
                             (range && *at >= range->first && *at <= range->second);
        const auto [first, last] = ideal_.linesEndingIn(*at, end);
        qint64 twice = 0, behind = 0;
        for (qint64 k = first; k <= last; ++k) {
            char& state = lines_[k];
            if (state == kReceived)
                ++twice;
            else if (!inPlace && cursor_ && ideal_.start(k + 1) <= *cursor_)
                ++behind;
            state = kReceived;
        }
        verdict_.twice += twice;
        verdict_.outOfOrder += behind;
        if (twice > 0)
            problem("lines again", QStringLiteral("%1 of lines %2..%3 came again").arg(twice).arg(first).arg(last));
        if (behind > 0)
            problem("lines behind", QStringLiteral("%1 of lines %2..%3 came after newer lines")
                        .arg(behind)
                        .arg(first)
                        .arg(last));
        cursor_ = std::max(cursor_.value_or(0), end);
    }

    void skip(const SkipNotice& notice) {
        placeCarry();
        afterNotice_.reset();
        if (notice.count > kMaxLine * 64) {
            ++verdict_.badNotices;
            problem("notice too big", QStringLiteral("a notice skips %1, past any output the agent wrote")
                        .arg(notice.count));
            return;
        }
        if (!cursor_) {
            // Nothing to count from: what it names lies before all the phone has.
            if (notice.unit == SkipNotice::Unit::lines)
                unplacedSkips_ += notice.count;
            return;
        }
        if (notice.unit == SkipNotice::Unit::unknown) {
            unknownGap_ = true;
            return;
        }
        if (notice.unit == SkipNotice::Unit::bytes) {
            const auto [first, last] = ideal_.linesEndingIn(*cursor_, *cursor_ + notice.count);
            for (qint64 k = first; k <= last; ++k)
                markSkipped(k);
            cursor_ = *cursor_ + notice.count;
            return;
        }
        // Counted in line ends: the output after it begins somewhere in the
        // line after the last one named.
        const qint64 from = ideal_.lineAt(*cursor_);
        const qint64 last = from + notice.count - 1;
        if (from == 0 || last >= kMaxLine) {
            ++verdict_.badNotices;
            problem("notice too big", QStringLiteral("a notice skips %1 lines, past any the agent wrote")
                        .arg(notice.count));
            return;
        }
        for (qint64 k = from; k <= last; ++k)
            markSkipped(k);
        cursor_ = ideal_.start(last + 1);
        afterNotice_ = std::pair{*cursor_, ideal_.start(last + 2) - 1};
    }

    void markSkipped(qint64 k) {
        char& state = lines_[k];
        if (state == 0)
            state = kSkipped;
    }

    IdealStream ideal_;
    OutputVerdict& verdict_;
    QRegularExpression firstLine_;
    QHash<quint64, QByteArray> arrived_; // by number, as they arrived
    QHash<quint64, QByteArray> placed_;
    quint64 firstArrived_ = 0;
    quint64 highest_ = 0;        // of the numbers from the first that arrived on
    quint64 historyHighest_ = 0; // of those below it, replayed later
    std::optional<qint64> cursor_; // the next byte the stream owes the phone
    // After a notice in lines: where the next bytes may begin.
    std::optional<std::pair<qint64, qint64>> afterNotice_;
    bool unknownGap_ = false; // a notice of unknown size waits for the next piece
    QByteArray carry_;
    QHash<qint64, char> lines_; // line -> received or skipped
    qint64 unplacedSkips_ = 0;
    QStringList problemOrder_;
    QHash<QString, std::pair<QString, int>> problems_;
};

} // namespace

OutputFigures& OutputFigures::operator+=(const OutputFigures& other) {
    for (auto [into, from] :
         {std::pair{&streams, &other.streams}, std::pair{&expected, &other.expected},
          std::pair{&received, &other.received}, std::pair{&skipped, &other.skipped},
          std::pair{&lost, &other.lost}, std::pair{&twice, &other.twice},
          std::pair{&outOfOrder, &other.outOfOrder}, std::pair{&chunksTwice, &other.chunksTwice},
          std::pair{&chunksRepeated, &other.chunksRepeated},
          std::pair{&chunksBehind, &other.chunksBehind}, std::pair{&badNotices, &other.badNotices},
          std::pair{&garbled, &other.garbled}, std::pair{&historyShort, &other.historyShort}})
        *into += *from;
    return *this;
}

SkipNotices findSkipNotices(const QByteArray& data) {
    // The notice may stand on a line of its own, its breaks its own.
    static const QRegularExpression notice(
        QStringLiteral("(\\r?\\n)?\\[(?:(\\d{1,12}) (lines?|bytes?)|output) skipped"
                       "(?:[:,;] [^\\]\\n]{0,300})?\\](\\r?\\n)?"));
    SkipNotices found;
    const QString text = QString::fromLatin1(data);
    qsizetype covered = 0;
    auto it = notice.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        SkipNotice one;
        // A line break before it belongs to it only when nothing of the
        // stream stands before it in the chunk.
        one.begin = match.capturedStart(0);
        if (match.capturedLength(1) > 0 && match.capturedStart(0) != 0)
            one.begin = match.capturedEnd(1);
        one.end = match.capturedEnd(0);
        one.count = match.captured(2).toLongLong();
        one.unit = match.capturedLength(2) == 0 ? SkipNotice::Unit::unknown
                   : match.captured(3).startsWith(QLatin1String("byte")) ? SkipNotice::Unit::bytes
                                                                          : SkipNotice::Unit::lines;
        if (one.count <= 0 && one.unit != SkipNotice::Unit::unknown) {
            found.malformed = true;
            continue;
        }
        if (text.mid(covered, one.begin - covered).contains(QLatin1String("skipped")))
            found.malformed = true;
        covered = one.end;
        found.notices.push_back(one);
    }
    if (text.mid(covered).contains(QLatin1String("skipped")))
        found.malformed = true;
    return found;
}

OutputVerdict checkOutput(const std::vector<ChunkArrival>& arrivals, const QString& name,
                          qint64 written, qint64 writtenBeforeAsk, qint64 historyLines) {
    OutputVerdict verdict;
    verdict.streams = 1;
    Judge judge(name, verdict);
    for (const ChunkArrival& arrival : arrivals)
        judge.arrived(arrival);
    std::vector<ChunkArrival> placed = arrivals;
    std::stable_sort(placed.begin(), placed.end(),
                     [](const ChunkArrival& a, const ChunkArrival& b) { return a.sequence < b.sequence; });
    for (const ChunkArrival& arrival : placed)
        judge.chunk(arrival);
    judge.finish(written, writtenBeforeAsk, historyLines);
    return verdict;
}

} // namespace vantle::soak
