#pragma once

#include "platform/command_runner.h"
#include "terminals/host_clients.h"
#include "terminals/key_texts.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vantle {

// Runs tmux for the terminal hosts. Panes are always addressed by their unique
// pane id ("%12"), and text always follows "--", so neither a pane address nor
// typed text can be read as an option.
class Tmux {
public:
    // Where tmux lives; the owner wires in the discovery's choice.
    using PathProvider = std::function<QString()>;

    Tmux() = default;
    explicit Tmux(PathProvider path);

    QString path() const;

    // The one handed in among `clients`, else the tmux found on the standard
    // path.
    static const Tmux& of(const HostClients& clients);

    // The same tmux, talking to the server that listens on `socket` (a
    // server of the user's other than the default one); an empty socket is
    // the default server.
    Tmux onSocket(QString socket) const;
    const QString& socket() const { return socket_; }

    // One tmux run (see runTmux), under the runner's time limit; refused
    // without a run when the socket is no longer the user's own.
    QCoro::Task<CommandResult> run(QStringList args) const;

    // Types `text` as literal keys.
    QCoro::Task<bool> sendText(QString pane, QString text) const;
    // Presses one named key ("Enter", "BTab", "C-c", ...).
    QCoro::Task<bool> sendKey(QString pane, QString keyName) const;
    // Sends every byte unchanged, one hex key each; nothing to send is a failure.
    QCoro::Task<bool> sendBytes(QString pane, QByteArray bytes) const;

    // The unique id of the pane at window `window`, pane `pane` of the session
    // named exactly `sessionName`.
    QCoro::Task<std::optional<QString>> paneID(QString sessionName, QString window,
                                               QString pane) const;

    // The pane id in a "#{pane_id}|#{window_index}|#{pane_index}|#{session_name}"
    // listing whose line names exactly that session, window and pane.
    static std::optional<QString> paneIDFromListing(const QString& listing,
                                                    const QString& sessionName,
                                                    const QString& window, const QString& pane);

    // The command that leaves the pane's mode (copy-mode and the like) if it
    // is in one, and the separator after it: what goes before keys sent to
    // the pane. Nothing for a target that is not a pane id.
    static QStringList leavingMode(const QString& pane);
    // `text` as one argument that tmux keeps whole, a ";" at its end included.
    static QString literalArgument(QString text);

    // `text` as one single-quoted word for the shell that tmux starts.
    static QString shellQuoted(const QString& text);

private:
    PathProvider path_;
    QString socket_;
};

// The key's name for `tmux send-keys` ("Enter", "BTab", "C-c", ...).
QString tmuxKeyName(KeyTexts::Key key);

} // namespace vantle
