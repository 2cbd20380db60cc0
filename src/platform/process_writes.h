#pragma once

#include <QHash>
#include <QtGlobal>

#include <optional>

namespace vantle {

// How many bytes a process and the processes it started have written so far,
// its terminal writes included. An agent started through a wrapper (a Node
// launcher) draws from a child, so the children count too. Readable for the
// user's own processes; cheap enough for every screen read.
class ProcessWrites {
public:
    // The processes of one tree counted at most: a build's hundreds of
    // compilers under an agent are not walked on every read.
    static constexpr int kMostProcesses = 32;

    virtual ~ProcessWrites() = default;
    // Absent when `pid` itself cannot be read.
    virtual std::optional<quint64> writtenBytes(qint32 pid) const = 0;

    static const ProcessWrites& current();
    static void setCurrent(const ProcessWrites* writes); // nullptr restores the system's
};

// Figures set by hand, for tests.
class FixedProcessWrites final : public ProcessWrites {
public:
    std::optional<quint64> writtenBytes(qint32 pid) const override {
        const auto found = bytes.constFind(pid);
        return found == bytes.cend() ? std::nullopt : std::optional(*found);
    }
    QHash<qint32, quint64> bytes;
};

} // namespace vantle
