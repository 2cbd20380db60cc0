#pragma once

// A fake agent script under the real ptw, in a terminal of the test's own.

#include "appinfo/app_paths.h"
#include "support/pty_harness.h"
#include "support/scripted_sources.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle::test {

// The start of a fake OpenCode script: a raw terminal and OpenCode's
// database with its tables open as `db`; the script goes on from there.
inline constexpr const char* kOpenCodeDatabase = R"PY(#!/usr/bin/python3
import json, os, sqlite3, sys, time, tty
tty.setraw(0)
folder = os.path.join(os.environ["HOME"], ".local", "share", "opencode")
os.makedirs(folder, exist_ok=True)
db = sqlite3.connect(os.path.join(folder, "opencode.db"))
db.executescript("""
CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT NOT NULL, time_updated INTEGER NOT NULL);
CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL, data TEXT NOT NULL);
CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT NOT NULL, time_created INTEGER NOT NULL, data TEXT NOT NULL);
""")
)PY";

// Writes `script` as the executable `folder`/`name`, runs it under ptw with
// `args` in `folder` and waits for `ready` on the terminal. Gives the report
// discovery makes of it (a Claude Code agent under `key`), with the pid and
// tty that ptw announced in its manifest.
inline ProcessInfo startUnderPtw(PtyHarness& terminal, const QString& folder, const QString& name,
                                 const char* script, const std::vector<std::string>& args,
                                 std::string_view ready, const QString& key) {
    const QString fake = folder + "/" + name;
    QFile file(fake);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    PtySpawnOptions spawn;
    spawn.program = PTW_PATH;
    spawn.args = {fake.toStdString()};
    spawn.args.insert(spawn.args.end(), args.begin(), args.end());
    spawn.cwd = folder.toStdString();
    EXPECT_TRUE(terminal.spawn(spawn)) << terminal.error();
    EXPECT_TRUE(terminal.waitForText(ready));
    ProcessInfo info = agentReport(0, key, folder);
    const QDir sessions(AppPaths::vantleSessionsDirectory());
    for (const QString& entry : sessions.entryList({"*.json"})) {
        QFile manifest(sessions.filePath(entry));
        EXPECT_TRUE(manifest.open(QIODevice::ReadOnly));
        const QJsonObject fields = QJsonDocument::fromJson(manifest.readAll()).object();
        info.pid = fields.value("pid").toInt();
        info.tty = fields.value("pty_tty").toString();
    }
    EXPECT_FALSE(info.tty.isEmpty()) << "ptw announced no session";
    return info;
}

} // namespace vantle::test
