#pragma once

// What a frame that a soak phone could not open was: cut or garbled, or
// sealed with whose key, so that a fault of the agent shows apart from the
// relay's handing frames meant for one phone to the next.

#include <QByteArray>
#include <QString>

#include <vector>

namespace vantle::soak {

// A session key a phone of the soak was given, and whose it was.
struct GivenKey {
    QByteArray key;
    QString owner; // "phone <n> (<route>) connected at <seconds>"
    bool viaRelay = false;
    double leftAt = -1; // when that connection ended
};

struct UnreadableFrame {
    QString what;   // the kind, for counting
    QString detail; // which message, for whom
    bool forGoneRelayPhone = false;
};

// `ownKey`: the index in `keys` of the key of the phone that got the frame,
// -1 while it has none.
UnreadableFrame explainUnreadable(const QByteArray& frame, const std::vector<GivenKey>& keys,
                                  int ownKey, double now);

} // namespace vantle::soak
