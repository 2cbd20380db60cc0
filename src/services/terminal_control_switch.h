#pragma once

#include "runtime/wait_list.h"
#include "services/terminal_control_installers.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

// The one way terminal control is switched, from the settings window, the
// consent card and the core alike. The installers run off the main thread and
// take their time, so requests are taken one at a time: whatever the user
// asked for last is what the files and the flag end up saying, however
// quickly the requests came. Main thread only.
class TerminalControlSwitch : public QObject {
    Q_OBJECT
public:
    explicit TerminalControlSwitch(std::shared_ptr<TerminalControlInstallers> installers,
                                   QObject* parent = nullptr);
    ~TerminalControlSwitch() override;

    // The user's switch. Ends once this request, or one asked after it, has
    // been carried out.
    QCoro::Task<void> set(bool enabled);
    // The start-up refresh of what is installed while the switch is on; the
    // flag and its stored value are the user's, so it leaves them alone.
    QCoro::Task<void> refresh(bool enabled);
    // Headless the stored choice is the only switch: a "false" written by
    // hand (`stored`, as read at start) while the blocks and hooks are still
    // in place under `home` is carried out here, as the settings window
    // would. A request of the user's meanwhile decides instead.
    QCoro::Task<void> removeLeftovers(std::optional<bool> stored, QString home);

    // Called with the state of the user's last request once the installers
    // have run for it; requests replaced meanwhile are never reported.
    std::function<void(bool enabled)> onSettled;

private:
    QCoro::Task<void> request(bool enabled, bool byUser);

    std::shared_ptr<TerminalControlInstallers> installers_;
    quint64 asked_ = 0; // requests taken so far
    quint64 done_ = 0;  // requests carried out, or replaced by a later one
    bool wanted_ = false;
    bool byUser_ = false; // a user's request is among those not yet carried out
    bool userAsked_ = false; // the user switched since the start
    bool running_ = false;
    bool closing_ = false;
    WaitList settled_;
};

} // namespace vantle
