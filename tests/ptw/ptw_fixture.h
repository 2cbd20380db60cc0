#pragma once

#include "support/pty_harness.h"
#include "support/temp_home.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace vantle::test {

// Each test runs real ptw processes on real terminals inside its own HOME.
class PtwTest : public TempHomeTest {
protected:
    // ptw with these arguments, on a default terminal.
    static PtySpawnOptions ptw(std::vector<std::string> args);
    // Starts ptw and waits until the command has printed "ready": by then ptw
    // has written its manifest, set raw mode and is bridging.
    static void startReady(PtyHarness& term, const PtySpawnOptions& options);

    QString sessionsDir() const { return home.file(".vantle/sessions"); }
    QStringList manifestPaths() const { return manifestPathsIn(sessionsDir()); }
    static QStringList manifestPathsIn(const QString& dir);
    // The single manifest of the folder, parsed (fails the test otherwise).
    QJsonObject onlyManifest() const;
    static std::string readFile(const QString& path);
    static bool exists(const std::string& path);
};

// The ten control sequences that give the user's terminal back.
inline const std::string kResetSequence = "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l"
                                          "\x1b[?1006l\x1b[?1015l\x1b[?2004l\x1b[?1049l"
                                          "\x1b[?25h\x1b[0m";

} // namespace vantle::test
