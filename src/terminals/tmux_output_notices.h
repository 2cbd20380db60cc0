#pragma once

#include "terminals/tmux.h"
#include "terminals/tmux_control_lines.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QProcess;

namespace vantle {

// Tells whether a tmux pane printed anything, from tmux's own notices: one
// read-only control-mode client per tmux session that holds a watched pane
// (it takes no part in the session's size). A terminal's timestamps cannot
// tell this on Linux: they move in 8-second steps. Main thread.
class TmuxOutputNotices : public QObject {
public:
    explicit TmuxOutputNotices(Tmux tmux, QObject* parent = nullptr);
    ~TmuxOutputNotices() override;

    // The number of output notices of the pane since its session's client got
    // attached; absent until then. Starts watching the pane's session.
    std::optional<quint64> count(const QString& paneID);
    // Stops watching every pane not in `panes`, and the clients left without one.
    void keepOnly(const QSet<QString>& panes);

    int clients() const { return static_cast<int>(clients_.size()); }

private:
    struct Client {
        QProcess* process = nullptr;
        TmuxControlLines lines;
        bool attached = false;
    };

    QCoro::Task<void> watch(QString paneID);
    void startClient(const QString& sessionID);
    void take(const QString& sessionID);
    void drop(const QString& sessionID);

    Tmux tmux_;
    QHash<QString, std::shared_ptr<Client>> clients_; // by tmux session id ("$3")
    QHash<QString, QString> sessionOfPane_;
    QHash<QString, quint64> counts_;
    QSet<QString> lookingUp_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vantle
