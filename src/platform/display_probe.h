#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace vantle {

// Whether a desktop display can really be opened, asked before the windowing
// toolkit is: a variable left over in an SSH or tmux session names a server
// that is long gone, and the toolkit aborts the program when it cannot connect.
class DisplayProbe {
public:
    static constexpr auto kTimeLimit = std::chrono::seconds(3);

    virtual ~DisplayProbe() = default;

    // An X server answers the connection setup for `display` (":0",
    // "host:10.0") within the time limit, with the user's authorisation.
    virtual bool xServerAnswers(const QString& display) = 0;
    // A compositor accepts a connection on the Wayland socket `name` (a name
    // in the runtime folder, or an absolute path).
    virtual bool waylandAccepts(const QString& name) = 0;

    // The X check gives up after `limit`.
    static std::unique_ptr<DisplayProbe>
    createDefault(std::chrono::milliseconds limit = kTimeLimit);
};

} // namespace vantle
