#pragma once

#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace vantle {

// The longest k (at most `limit`) such that the first k elements of `next`
// equal the last k of `held`: how far a fresh read repeats what is already
// known. Linear time (Knuth-Morris-Pratt). Works for QByteArray and lists.
template <typename Sequence>
qsizetype longestOverlap(const Sequence& held, const Sequence& next, qsizetype limit) {
    const qsizetype m = std::min({qsizetype(held.size()), qsizetype(next.size()), limit});
    if (m <= 0)
        return 0;
    std::vector<qsizetype> fail(static_cast<size_t>(m), 0);
    for (qsizetype i = 1, k = 0; i < m; ++i) {
        while (k > 0 && !(next[i] == next[k]))
            k = fail[static_cast<size_t>(k - 1)];
        if (next[i] == next[k])
            ++k;
        fail[static_cast<size_t>(i)] = k;
    }
    // Run the automaton of next's first m elements over held's last m: the
    // state at the end is the longest prefix of `next` that ends `held`.
    qsizetype state = 0;
    for (qsizetype i = held.size() - m; i < held.size(); ++i) {
        while (state > 0 && (state == m || !(next[state] == held[i])))
            state = fail[static_cast<size_t>(state - 1)];
        if (next[state] == held[i])
            ++state;
    }
    return state;
}

} // namespace vantle
