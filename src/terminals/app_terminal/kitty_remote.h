#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantle {

// kitty's remote control ("kitty @ ..."), reaching the window of an agent from
// outside kitty. The window is the one on the agent's tty or, since kitty may
// not report ttys, the one whose id the agent's environment names.
class KittyRemote {
public:
    // Where the agent's kitty listens and which window is its own, both read
    // from the agent's environment (KITTY_LISTEN_ON, KITTY_WINDOW_ID).
    struct Target {
        QString listenOn;
        std::optional<qint64> windowID;
    };
    static Target targetOf(qint32 pid);

    // The id of the window on `tty` (or with the target's window id) in a
    // reply of "kitty @ ls"; nothing when the reply holds none or is not the
    // expected JSON.
    static std::optional<qint64> windowIn(const QByteArray& listing, const QString& tty,
                                          std::optional<qint64> windowID);

    // The window's text; nothing when kitty, its remote control or the window
    // is missing, or the text is empty.
    static QCoro::Task<std::optional<QString>> getText(QString tty, Target target);
    // Types `text` into the window; it reaches kitty on standard input, so
    // nothing in it is read as an option or an escape. True when kitty took it.
    static QCoro::Task<bool> sendText(QString tty, Target target, QString text);

private:
    static QStringList remote(const Target& target, QStringList command);
    static QCoro::Task<std::optional<qint64>> findWindow(QString kitty, QString tty, Target target);
};

} // namespace vantle
