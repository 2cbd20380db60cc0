#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace vantle {

class AgentView;

// The pairing card without a display: this machine's name, the port it
// listens on and the pairing code, printed at start; later only the lines
// that changed (once the local server listens, a new code), and a single
// line when the core stops. The code itself is only printed
// to a terminal; otherwise (a service manager's journal keeps output) the
// lines say where to read it. What terminal control could not install, a
// port it cannot listen on and a failed advertisement are one more line each.
class HeadlessConsole : public QObject {
    Q_OBJECT
public:
    struct Facts {
        QString machineName;
        quint16 port = 0; // 0: not listening (yet)
        QString code;
        QString codeFile;
        QString installProblems;
        // Why phones cannot reach or find this machine on the local network.
        QString listenProblem;
        QString advertisementProblem;
        // Why the relay is off although it is switched on.
        QString relayProblem{};
        // The phones waiting for approval, oldest first.
        struct Request {
            QString name;
            QString tag;
            bool operator==(const Request&) const = default;
        };
        QList<Request> pairingRequests{};
        bool operator==(const Facts&) const = default;
    };

    explicit HeadlessConsole(AgentView& view, std::FILE* out = stdout, QObject* parent = nullptr);

    static QStringList lines(const Facts& facts, bool toTerminal);
    // Prints the lines of facts that changed since they were last printed
    // (the code included, also where only its file is named).
    void refresh();

    // A typed answer to a pairing request: "approve" or "deny" (any case),
    // with the tag of the request it names, or none; nullopt for any other line.
    struct TypedAnswer {
        bool approve = false;
        QString tag;
        bool operator==(const TypedAnswer&) const = default;
    };
    static std::optional<TypedAnswer> typedAnswer(const QString& line);

    // Takes lines typed on `descriptor` (standard input in the program).
    void listenTo(int descriptor);
    // A typed line: "approve" or "deny" answers the one pending pairing
    // request, "approve TAG" or "deny TAG" the request with that tag; anything
    // else is ignored.
    void typed(const QString& line);

private:
    void sayStopped();
    void say(const QString& line);

    AgentView& view_;
    std::FILE* out_;
    bool toTerminal_;
    std::optional<Facts> printed_;
    QStringList shown_;
    bool stopped_ = false;
};

} // namespace vantle
