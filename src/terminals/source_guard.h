#pragma once

#include "terminals/pty_session.h"

#include <memory>

namespace vantle {

// What a source's coroutine keeps across a suspension: its session's life
// guard. A source lives as long as its session, so while the session is
// held the source is there.
template <class Source> class SourceGuard {
public:
    struct Held {
        std::shared_ptr<PTYSession> session;
        Source* source = nullptr;
        explicit operator bool() const { return source != nullptr; }
        Source* operator->() const { return source; }
        // Lets the session go before an await: a removed one is not kept for it.
        void reset() {
            session.reset();
            source = nullptr;
        }
    };

    // The guard of `source`, which `pty` owns.
    SourceGuard(PTYSession& pty, const Source* source)
        : session_(pty.weak_from_this()), source_(const_cast<Source*>(source)) {}

    Held lock() const {
        Held held{session_.lock(), nullptr};
        if (held.session)
            held.source = source_;
        return held;
    }

private:
    std::weak_ptr<PTYSession> session_;
    Source* source_;
};

} // namespace vantle
