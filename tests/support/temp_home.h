#pragma once

#include "support/session_bus.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vantle::test {

// Points HOME and the XDG folders at a fresh temporary folder for as long as it
// lives, and puts the previous values back afterwards. Tests never see the
// user's real files.
class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const { return dir_.filePath(relative); }

private:
    QTemporaryDir dir_;
    QList<QPair<QByteArray, QByteArray>> saved_;
};

// Base fixture: every test gets its own temporary HOME.
class TempHomeTest : public ::testing::Test {
protected:
    ScopedHome home;
};

// The permission bits of a file or folder (st_mode & 0777), -1 when missing.
int fileMode(const QString& path);

// Points HOME and XDG at a temporary folder for the whole test process and
// leaves it no display and no session bus; called from the test main before
// anything else runs.
void isolateProcessHome();

} // namespace vantle::test
