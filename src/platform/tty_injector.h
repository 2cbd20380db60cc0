#pragma once

#include <QByteArray>
#include <QString>

namespace vantle {

// Types bytes into a terminal's input queue (TIOCSTI), as if typed on it.
// Current kernels refuse it to unprivileged callers; the result says how
// much was typed, so nobody claims text arrived that did not.
class TtyInjector {
public:
    virtual ~TtyInjector() = default;

    // Pushes the bytes of `bytes` one at a time, in order, into the terminal
    // at `ttyPath`, stopping at the first the kernel refuses. Gives the
    // number typed, or -1 when the terminal cannot be opened.
    virtual qsizetype inject(const QString& ttyPath, const QByteArray& bytes) const = 0;

    // Whether every byte was typed (an empty list counts when the terminal opened).
    bool typeAll(const QString& ttyPath, const QByteArray& bytes) const {
        return inject(ttyPath, bytes) == bytes.size();
    }

    // The injector in use program-wide: the kernel's unless a test set another.
    static const TtyInjector& current();
    static void setCurrent(const TtyInjector* injector); // nullptr restores the kernel's
};

} // namespace vantle
