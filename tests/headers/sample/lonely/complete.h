#pragma once

struct Session;

// Declares what it uses.
inline int widthOf(const Session* session) {
    return session ? 1 : 0;
}
