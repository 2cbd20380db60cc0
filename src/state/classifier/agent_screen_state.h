#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTimeZone>
#include <array>
#include <optional>
#include <span>

namespace vantle {

// Screen lines, top line first, without line terminators.
using ScreenLines = std::span<const QString>;

// What a classifier reads off an agent's terminal screen. A plain value: it
// keeps no reference to the screen it came from.
struct AgentScreenState {
    // Raw texts are compared by the prompt-answer code, so they are part of the contract.
    enum class Kind { running, waiting, needsInput, paused };

    struct Option {
        QString label; // what the phone shows
        QString send;  // what is typed into the terminal to pick it
    };

    struct NumberedLine {
        qint64 number = 0;
        QString text;
    };

    Kind kind = Kind::waiting;
    std::optional<QString> question;
    QList<Option> options;
    std::optional<QString> status;
    std::optional<QString> mode;
    std::optional<qint64> retrySeconds;
    bool strongPrompt = false;

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(QStringView raw);

    // Waiting with nothing else; what every classifier gives for a blank screen.
    static const AgentScreenState& idle();
    // "Yes" sending "y", "No" sending "n".
    static const QList<Option>& yesNoOptions();

    // The one entry to the classifiers: picks the rule set by agent kind name.
    // Time and zone only matter for a usage limit that names a clock time.
    static AgentScreenState parse(ScreenLines lines, const std::optional<QString>& agent,
                                  const QDateTime& now, const QTimeZone& zone);
    // Same, at the current time in the system's time zone.
    static AgentScreenState parse(ScreenLines lines, const std::optional<QString>& agent);

    static AgentScreenState parseGeneric(ScreenLines lines, const QDateTime& now,
                                         const QTimeZone& zone);
    static AgentScreenState parseAider(ScreenLines lines, const QDateTime& now,
                                       const QTimeZone& zone);
    static AgentScreenState parseCodex(ScreenLines lines, const QDateTime& now,
                                       const QTimeZone& zone);
    static AgentScreenState parseGemini(ScreenLines lines, const QDateTime& now,
                                        const QTimeZone& zone);

    // Line tests of the generic ladder.
    static bool isPromptFooter(const QString& line);
    static bool isBusyLine(const QString& line, QStringView glyphs);
    static bool isStatusLine(const QString& line, std::span<const QStringView> words);

    // Detectors. Texts are lines joined by line feeds and lower-cased by the caller.
    static std::optional<QString> detectMode(QStringView text);
    static std::optional<QString> usageLimitMessage(QStringView text);
    // Named apart from the retrySeconds field, which C++ cannot share a name with.
    static std::optional<qint64> parseRetrySeconds(QStringView text, const QDateTime& now,
                                                   const QTimeZone& zone);
    static std::optional<NumberedLine> numberedLine(QStringView line);
    static QList<Option> numberedOptions(ScreenLines lines);
    static std::optional<QString> promptQuestion(ScreenLines lines);
    static QStringList permissionChoices(ScreenLines lines);
    static std::optional<QString> permissionQuestion(ScreenLines lines);
    static std::optional<QString> runningStatus(ScreenLines lines, QStringView glyphs);

    // Helpers of the agent-specific rules.
    static std::optional<QString> lastQuestionLine(ScreenLines lines);
    static std::optional<qsizetype> codexQuestionIndex(ScreenLines lines, QStringView text);

    struct PermissionPhrase {
        QStringView phrase;
        QStringView label;
    };
    static constexpr std::array<PermissionPhrase, 6> permissionPhrases{{
        {u"allow once", u"Allow once"},
        {u"allow always", u"Allow always"},
        {u"always allow", u"Always allow"},
        {u"allow for this session", u"Allow for this session"},
        {u"reject", u"Reject"},
        {u"deny", u"Deny"},
    }};

    static constexpr std::array<QStringView, 15> footerPhrases{
        u"esc to cancel",
        u"esc to skip",
        u"esc to go back",
        u"enter to confirm",
        u"enter to select",
        u"enter to submit",
        u"enter confirm",
        u"enter submit",
        u"tab to add notes",
        u"tab to amend",
        u"press enter",
        u"↑/↓",
        u"↑↓",
        u"⇅",
        u"ready to submit",
    };
    static constexpr std::array<QStringView, 4> limitPhrases{u"limit reached", u"usage limit",
                                                             u"out of usage", u"rate limit"};
    static constexpr std::array<QStringView, 7> resetPhrases{u"reset",
                                                             u"resets",
                                                             u"resuming",
                                                             u"try again",
                                                             u"upgrade your plan",
                                                             u"claude.ai/settings",
                                                             u"/upgrade"};
    static constexpr std::array<QStringView, 6> yesNoMarkers{u"(y/n)",   u"[y/n]", u"(y/n/a)",
                                                             u"[y/n/a]", u" y/n ", u"yes/no"};
    static constexpr std::array<QStringView, 3> interruptPhrases{u"esc to interrupt",
                                                                 u"esc to cancel", u"esc to stop"};
    static constexpr std::array<QStringView, 7> busyWords{
        u"working", u"thinking", u"generating", u"loading", u"processing", u"running", u"building"};
    static constexpr std::array<QStringView, 5> shellPrompts{u"$ ", u"% ", u"# ", u"❯ ", u"> "};

    static constexpr QStringView cursorGlyphs = u"❯›▶●◉→";
    static constexpr QStringView spinnerGlyphs = u"⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏⣾⣽⣻⢿⡿⣟⣯⣷◐◓◑◒";
    static constexpr QStringView starGlyphs = u"✻✶✷✢✳✺✴";
};

} // namespace vantle
