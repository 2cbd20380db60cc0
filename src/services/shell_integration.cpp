#include "services/shell_integration.h"

#include "discovery/agent_kind.h"
#include "services/slash_command_files.h"
#include "services/user_files.h"
#include "systemtext/strict_utf8.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace vantle::ShellIntegration {

namespace {

// Every expansion is quoted; `function name {` keeps a user's alias of the
// same name from breaking the definition in zsh.
QString posixBody() {
    QString body = QStringLiteral(
        "# Vantle: runs the coding agents under ptw so that the phone can see and control them.\n"
        "case \":${PATH}:\" in\n"
        "  *\":${HOME}/.vantle/bin:\"*) ;;\n"
        "  *) PATH=\"${HOME}/.vantle/bin:${PATH}\"; export PATH ;;\n"
        "esac\n"
        "function __vantle_wrap {\n"
        "  if [ -x \"${HOME}/.vantle/bin/ptw\" ] && [ -z \"${VANTLE_PTW:-}\" ] && [ -t 0 ] && [ -t "
        "1 ]; "
        "then\n"
        "    \"${HOME}/.vantle/bin/ptw\" \"$@\"\n"
        "  else\n"
        "    command \"$@\"\n"
        "  fi\n"
        "}\n");
    // A name the user defined before the block (a function or an alias) stays
    // theirs; one defined after it replaces the wrapper by itself.
    for (const AgentKindRow* agent : ptwWrappedAgents())
        body += QStringLiteral("if ! typeset -f %1 >/dev/null 2>&1 && ! alias %1 >/dev/null 2>&1; "
                               "then\n  function %1 { __vantle_wrap %1 \"$@\"; }\nfi\n")
                    .arg(QLatin1String(agent->command));
    return body;
}

// fish_add_path -g changes this shell's PATH only: nothing is left in fish's
// universal variables after the block goes.
QString fishBody() {
    QString body = QStringLiteral(
        "# Vantle: runs the coding agents under ptw so that the phone can see and control them.\n"
        "if test -x \"$HOME/.vantle/bin/ptw\"\n"
        "    fish_add_path -g \"$HOME/.vantle/bin\"\n"
        "    function __vantle_wrap\n"
        "        if test -x \"$HOME/.vantle/bin/ptw\"; and test -z \"$VANTLE_PTW\"; and isatty "
        "stdin; "
        "and isatty stdout\n"
        "            \"$HOME/.vantle/bin/ptw\" $argv\n"
        "        else\n"
        "            command $argv\n"
        "        end\n"
        "    end\n");
    // `functions -q` loads the user's functions/<name>.fish, which our
    // definition would otherwise hide for good.
    for (const AgentKindRow* agent : ptwWrappedAgents())
        body += QStringLiteral("    if not functions -q %1\n        function %1\n            "
                               "__vantle_wrap %1 $argv\n        end\n    end\n")
                    .arg(QLatin1String(agent->command));
    body += QStringLiteral("end\n");
    return body;
}

QString nushellBody() {
    return QStringLiteral(
        "# Vantle: puts ptw on the search path; run `ptw claude` to control a session from the "
        "phone.\n"
        "$env.PATH = ($env.PATH | prepend ($env.HOME | path join \".vantle\" \"bin\"))\n");
}

// The start-up file as text; nothing when it is not a readable regular file
// of valid UTF-8 (such a file is never touched).
std::optional<QString> readText(const QString& path) {
    const auto bytes = readUserFile(path);
    if (!bytes)
        return std::nullopt;
    QString text = SystemText::strictUtf8(*bytes);
    // Bytes that give no text were not UTF-8, unless all they held was the
    // byte-order mark the decoder drops.
    if (text.isEmpty() && !bytes->isEmpty() && *bytes != QByteArrayLiteral("\xEF\xBB\xBF"))
        return std::nullopt;
    return text;
}

// A carriage return counts as a blank: a block whose lines an editor or a
// checkout turned into CRLF ones is still ours.
QStringView trimmedBlanks(QStringView line) {
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r'; };
    qsizetype begin = 0, end = line.size();
    while (begin < end && blank(line[begin]))
        ++begin;
    while (end > begin && blank(line[end - 1]))
        --end;
    return line.sliced(begin, end - begin);
}

bool isMarker(QStringView line, const char* marker) {
    return trimmedBlanks(line) == QLatin1String(marker);
}

// Where the end marker on `line` ends, counted from the line's start; -1 when
// the line does not begin with it. Earlier versions wrote no line feed after
// it, so a line appended later was glued to the marker: the text after the
// marker is the user's.
qsizetype endMarkerEnd(QStringView line) {
    qsizetype at = 0;
    while (at < line.size() && (line[at] == u' ' || line[at] == u'\t'))
        ++at;
    const QLatin1String marker(endMarker);
    return line.sliced(at).startsWith(marker) ? at + marker.size() : -1;
}

} // namespace

Family familyOf(const QString& rcPath) {
    if (rcPath.endsWith(QLatin1String("config.fish")))
        return Family::fish;
    if (rcPath.endsWith(QLatin1String("config.nu")))
        return Family::nushell;
    return Family::posix;
}

QStringList rcFiles(const QString& home) {
    static const char* const candidates[] = {".zshrc", ".bashrc", ".bash_profile",
                                             ".config/fish/config.fish",
                                             ".config/nushell/config.nu"};
    QStringList found;
    const QDir dir(home);
    for (const char* relative : candidates) {
        const QString path = dir.filePath(QLatin1String(relative));
        if (QFileInfo::exists(path))
            found.append(path);
    }
    return found;
}

QString block(Family family) {
    QString body;
    switch (family) {
    case Family::posix: body = posixBody(); break;
    case Family::fish: body = fishBody(); break;
    case Family::nushell: body = nushellBody(); break;
    }
    // The final line feed keeps a line appended later (`echo ... >> ~/.bashrc`)
    // off the marker's comment line.
    return QStringLiteral("\n") + QLatin1String(startMarker) + QStringLiteral("\n") + body +
           QLatin1String(endMarker) + QStringLiteral("\n");
}

QString block(const QString& rcPath) {
    return block(familyOf(rcPath));
}

QString stripBlock(const QString& text) {
    if (!text.contains(QLatin1String(startMarker)))
        return text;
    struct Line {
        qsizetype begin;
        qsizetype end; // before its line feed
    };
    QList<Line> lines;
    for (qsizetype at = 0;;) {
        const qsizetype feed = text.indexOf(QLatin1Char('\n'), at);
        lines.append({at, feed < 0 ? text.size() : feed});
        if (feed < 0)
            break;
        at = feed + 1;
    }
    const auto view = [&](const Line& line) {
        return QStringView(text).sliced(line.begin, line.end - line.begin);
    };
    QString kept;
    qsizetype copied = 0; // text before this is handled
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!isMarker(view(lines[i]), startMarker))
            continue;
        qsizetype last = -1;
        for (qsizetype j = i + 1; j < lines.size() && last < 0; ++j) {
            if (endMarkerEnd(view(lines[j])) >= 0)
                last = j;
            else if (isMarker(view(lines[j]), startMarker))
                break;
        }
        kept += QStringView(text).sliced(copied, lines[i].begin - copied);
        if (last < 0) {
            // Only a complete block goes: an unmatched start marker loses its
            // own line and nothing of the user's after it.
            copied = std::min(lines[i].end + 1, text.size());
            continue;
        }
        const Line& endLine = lines[last];
        const qsizetype markerEnd = endLine.begin + endMarkerEnd(view(endLine));
        const bool glued =
            !trimmedBlanks(QStringView(text).sliced(markerEnd, endLine.end - markerEnd)).isEmpty();
        copied = glued ? markerEnd : std::min(endLine.end + 1, text.size());
        // The line feed the block began with goes too, unless the user's last
        // line needs it to stay apart from what follows the block.
        const bool atEnd = copied == text.size();
        // It was a CRLF line break when the block's lines are CRLF ones.
        const bool crlf = view(lines[i]).endsWith(QLatin1Char('\r'));
        const qsizetype feed = crlf && kept.endsWith(QLatin1String("\r\n")) ? 2
                               : kept.endsWith(QLatin1Char('\n'))           ? 1
                                                                            : 0;
        if (feed > 0 &&
            (atEnd || kept.size() == feed || kept.at(kept.size() - feed - 1) == QLatin1Char('\n')))
            kept.chop(feed);
        i = last;
    }
    kept += QStringView(text).sliced(copied);
    return kept;
}

InstallReport install(const QString& home) {
    InstallReport report;
    for (const QString& path : rcFiles(home)) {
        const auto text = readText(path);
        if (!text)
            continue;
        const QString wanted = block(path);
        if (text->contains(wanted))
            continue;
        const QString updated = stripBlock(*text) + wanted;
        reportUserFileWrite(report, writeUserFile(path, updated.toUtf8()), path,
                            homeRelative(path, home));
    }
    const QStringList own = ownDefinitions(home);
    if (!own.isEmpty())
        report.note(QStringLiteral("Not run under ptw, being your own function or alias: %1")
                        .arg(own.join(QStringLiteral(", "))));
    report.merge(installSlashCommands(home));
    return report;
}

QStringList ownDefinitions(const QString& home) {
    QStringList found;
    const QDir dir(home);
    QStringList files = rcFiles(home);
    const QString aliases = dir.filePath(QStringLiteral(".bash_aliases"));
    if (QFileInfo::exists(aliases))
        files.append(aliases);
    for (const AgentKindRow* row : ptwWrappedAgents()) {
        const QLatin1String agent(row->command);
        const QString name = QRegularExpression::escape(agent);
        const QRegularExpression posix(
            QStringLiteral("^[ \\t]*(function[ \\t]+%1\\b|%1[ \\t]*\\(|alias([ \\t]+-\\S+)*[ "
                           "\\t]+%1=)")
                .arg(name),
            QRegularExpression::MultilineOption);
        const QRegularExpression fish(
            QStringLiteral("^[ \\t]*(function|alias)[ \\t]+%1([ \\t=;]|$)").arg(name),
            QRegularExpression::MultilineOption);
        QStringList where;
        for (const QString& path : files) {
            const auto text = readText(path);
            const Family family = familyOf(path);
            if (!text || family == Family::nushell)
                continue;
            if (stripBlock(*text).contains(family == Family::fish ? fish : posix))
                where.append(homeRelative(path, home));
        }
        const QString fishFunction =
            dir.filePath(QStringLiteral(".config/fish/functions/%1.fish").arg(agent));
        if (QFileInfo::exists(fishFunction))
            where.append(homeRelative(fishFunction, home));
        if (!where.isEmpty())
            found.append(QStringLiteral("%1 (%2)").arg(agent, where.join(", ")));
    }
    return found;
}

InstallReport uninstall(const QString& home) {
    InstallReport report;
    for (const QString& path : rcFiles(home)) {
        const auto text = readText(path);
        if (!text || !text->contains(QLatin1String(startMarker)))
            continue;
        const QString stripped = stripBlock(*text);
        if (stripped == *text)
            continue;
        reportUserFileWrite(report, writeUserFile(path, stripped.toUtf8()), path,
                            homeRelative(path, home));
    }
    return report;
}

} // namespace vantle::ShellIntegration
