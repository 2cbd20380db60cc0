#pragma once

// Uses a type it neither includes nor declares: a unity batch that declared
// it before would hide that.
inline int widthOf(const Session* session) {
    return session ? 1 : 0;
}
