#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

namespace vantle {

class AgentControls;
class AgentCore;

// The pairing card without a display: this machine's name, the port it
// listens on and the pairing code, printed at start and whenever they
// change. The code itself is only printed to a terminal; otherwise (a
// service manager's journal keeps output) the lines say where to read it.
class HeadlessConsole : public QObject {
    Q_OBJECT
public:
    struct Facts {
        QString machineName;
        quint16 port = 0; // 0: not listening yet
        QString code;
        QString codeFile;
    };

    HeadlessConsole(AgentCore& core, AgentControls& controls, std::FILE* out = stdout,
                    QObject* parent = nullptr);

    static QStringList lines(const Facts& facts, bool toTerminal);
    // Prints the lines when they differ from the last printed ones.
    void refresh();

private:
    AgentCore& core_;
    AgentControls& controls_;
    std::FILE* out_;
    bool toTerminal_;
    QStringList printed_;
};

} // namespace vantle
