#pragma once

#include "app/agent_view.h"
#include "runtime/clock.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace vantle {

// The pairing card without a display: this machine's name, the port it
// listens on and the pairing code, printed at start; later only the lines
// that changed (once the local server listens, a new code), and a single
// line when the core stops. The code itself is only printed
// to a terminal; otherwise (a service manager's journal keeps output) the
// lines say where to read it. What terminal control could not install, a
// port it cannot listen on and a failed advertisement are one more line each.
// Each pairing request is said as it comes and as it ends, and so is a right
// code turned away while the held requests are full; every line typed in
// gets an answer.
class HeadlessConsole : public QObject {
    Q_OBJECT
public:
    // How long the user is given to read what changed: a request said within
    // this time after their last answer, or after another request came or
    // ended, is answered only by its tag.
    static constexpr Duration kQuietTime{5'000};
    // How long a request's line stands alone before the word alone answers
    // it: a word typed, or retyped, as the line appears was meant for what
    // came before.
    static constexpr Duration kReadTime{3'000};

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
        bool operator==(const Facts&) const = default;
    };

    explicit HeadlessConsole(AgentView& view, std::FILE* out = stdout, QObject* parent = nullptr);

    static QStringList lines(const Facts& facts, bool toTerminal);
    // A request's line as it comes: `bare` when the word alone answers it.
    static QString askedLine(const QString& tag, const QString& name, bool throughRelay, bool bare);
    static QString endedLine(const QString& tag, PairingRequestEnd why);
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
    // A typed line: "approve TAG" or "deny TAG" answers the request with
    // that tag; the word alone only the one request waiting, when it was said
    // after a quiet time, its line stood a read time, and nothing was said of
    // requests since. "status"
    // and "help" say what they are for; anything else gets a line too.
    void typed(const QString& line);

private:
    Facts currentFacts() const;
    // Says the requests that came since the last look, and once that further
    // ones were turned away.
    void noteRequests();
    void requestEnded(const AgentView::PairingRequest& request, PairingRequestEnd why);
    // A request came or went: what the word alone meant is gone.
    void forgetShown(MonotonicTime now);
    void answer(bool approve, const QString& tag);
    void sayStatus();
    void sayStopped();
    void say(const QString& line);

    AgentView& view_;
    std::FILE* out_;
    bool toTerminal_;
    std::optional<Facts> printed_;
    QStringList shown_;
    bool stopped_ = false;
    // Requests said to be waiting, and not yet said to have ended.
    QList<QUuid> announced_;
    // What the word alone answers: the one request waiting, said after a
    // quiet time, if nothing else was said of requests since.
    std::optional<QUuid> bareTarget_;
    // When the line of `bareTarget_` was said.
    MonotonicTime bareSaidAt_{};
    // The one request waiting, said too soon after other news for the word
    // alone, or answered by it before its line could be read: the refusal
    // says which.
    std::optional<QUuid> saidTooSoon_;
    bool typedBeforeRead_ = false;
    // When the user last answered, or a request was last said to come or end.
    std::optional<MonotonicTime> lastNews_;
    // Whether the console said that further requests were turned away.
    bool turnedAwaySaid_ = false;
    // A typed answer is on its way to the core, and will say what it did.
    bool answering_ = false;
};

} // namespace vantle
