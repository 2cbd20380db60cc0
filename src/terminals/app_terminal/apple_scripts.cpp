#include "terminals/app_terminal/apple_scripts.h"

#include <QStringList>

namespace vantle::AppleScripts {

namespace {

// The script lines wrapped in a run handler that names its arguments.
QString withArguments(const QStringList& body, bool hasText) {
    QStringList lines{QStringLiteral("on run argv"),
                      QStringLiteral("set targetTTY to item 1 of argv")};
    if (hasText)
        lines.append(QStringLiteral("set theText to item 2 of argv"));
    lines += body;
    lines.append(QStringLiteral("end run"));
    return lines.join(QLatin1Char('\n'));
}

QStringList runningCheck(const QString& process) {
    return {QStringLiteral("tell application \"System Events\""),
            QStringLiteral("    if not (exists process \"%1\") then return \"\"").arg(process),
            QStringLiteral("end tell")};
}

// Finds what shows targetTTY into `found` with the `search` lines (their
// innermost loops; the window loop's end is added), then returns `read`; ""
// when nothing shows it or the application fails.
QString readFound(const QString& application, const QString& found, const QStringList& search,
                  const QString& read) {
    QStringList body{QStringLiteral("tell application \"%1\"").arg(application),
                     QStringLiteral("    try"),
                     QStringLiteral("        set %1 to missing value").arg(found)};
    body += search;
    body += {QStringLiteral("            if %1 is not missing value then exit repeat").arg(found),
             QStringLiteral("        end repeat"),
             QStringLiteral("        if %1 is missing value then return \"\"").arg(found),
             QStringLiteral("        return ") + read,
             QStringLiteral("    on error"),
             QStringLiteral("        return \"\""),
             QStringLiteral("    end try"),
             QStringLiteral("end tell")};
    return withArguments(body, false);
}

} // namespace

QString terminalContents() {
    QStringList body = runningCheck(QStringLiteral("Terminal"));
    body +=
        {QStringLiteral("tell application \"Terminal\""),
         QStringLiteral("    repeat with w in windows"),
         QStringLiteral("        repeat with t in tabs of w"),
         QStringLiteral("            try"),
         QStringLiteral("                if (tty of t) is targetTTY then return (contents of t)"),
         QStringLiteral("            end try"),
         QStringLiteral("        end repeat"),
         QStringLiteral("    end repeat"),
         QStringLiteral("    return \"\""),
         QStringLiteral("end tell")};
    return withArguments(body, false);
}

QString iTermText() {
    QStringList body = runningCheck(QStringLiteral("iTerm2"));
    body +=
        {QStringLiteral("tell application \"iTerm2\""),
         QStringLiteral("    repeat with w in windows"),
         QStringLiteral("        repeat with t in tabs of w"),
         QStringLiteral("            repeat with s in sessions of t"),
         QStringLiteral("                try"),
         QStringLiteral("                    if (tty of s) is targetTTY then return (text of s)"),
         QStringLiteral("                end try"),
         QStringLiteral("            end repeat"),
         QStringLiteral("        end repeat"),
         QStringLiteral("    end repeat"),
         QStringLiteral("    return \"\""),
         QStringLiteral("end tell")};
    return withArguments(body, false);
}

QString terminalHistory() {
    return readFound(QStringLiteral("Terminal"), QStringLiteral("theTab"),
                     {QStringLiteral("        repeat with w in windows"),
                      QStringLiteral("            repeat with t in tabs of w"),
                      QStringLiteral("                if (tty of t) is targetTTY then"),
                      QStringLiteral("                    set theTab to t"),
                      QStringLiteral("                    exit repeat"),
                      QStringLiteral("                end if"),
                      QStringLiteral("            end repeat")},
                     QStringLiteral("history of theTab"));
}

QString iTermContents() {
    return readFound(
        QStringLiteral("iTerm2"), QStringLiteral("theSession"),
        {QStringLiteral("        repeat with w in windows"),
         QStringLiteral("            repeat with tab in tabs of w"),
         QStringLiteral("                repeat with s in sessions of tab"),
         QStringLiteral("                    try"),
         QStringLiteral("                        if (tty of s) is targetTTY then"),
         QStringLiteral("                            set theSession to s"),
         QStringLiteral("                            exit repeat"),
         QStringLiteral("                        end if"),
         QStringLiteral("                    end try"),
         QStringLiteral("                end repeat"),
         QStringLiteral("                if theSession is not missing value then exit repeat"),
         QStringLiteral("            end repeat")},
        QStringLiteral("content of theSession"));
}

QString terminalDoScript() {
    QStringList body = runningCheck(QStringLiteral("Terminal"));
    body += {QStringLiteral("tell application \"Terminal\""),
             QStringLiteral("    repeat with w in windows"),
             QStringLiteral("        repeat with t in tabs of w"),
             QStringLiteral("            try"),
             QStringLiteral("                if (tty of t) is targetTTY then"),
             QStringLiteral("                    do script theText in t"),
             QStringLiteral("                    return \"ok\""),
             QStringLiteral("                end if"),
             QStringLiteral("            end try"),
             QStringLiteral("        end repeat"),
             QStringLiteral("    end repeat"),
             QStringLiteral("    return \"\""),
             QStringLiteral("end tell")};
    return withArguments(body, true);
}

QString iTermWriteText(bool submit) {
    QStringList body = runningCheck(QStringLiteral("iTerm2"));
    body +=
        {QStringLiteral("tell application \"iTerm2\""),
         QStringLiteral("    repeat with w in windows"),
         QStringLiteral("        repeat with t in tabs of w"),
         QStringLiteral("            repeat with s in sessions of t"),
         QStringLiteral("                try"),
         QStringLiteral("                    if (tty of s) is targetTTY then"),
         submit ? QStringLiteral("                        tell s to write text theText")
                : QStringLiteral("                        tell s to write text theText newline NO"),
         QStringLiteral("                        return \"ok\""),
         QStringLiteral("                    end if"),
         QStringLiteral("                end try"),
         QStringLiteral("            end repeat"),
         QStringLiteral("        end repeat"),
         QStringLiteral("    end repeat"),
         QStringLiteral("    return \"\""),
         QStringLiteral("end tell")};
    return withArguments(body, true);
}

} // namespace vantle::AppleScripts
