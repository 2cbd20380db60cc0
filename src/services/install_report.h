#pragma once

#include <QString>
#include <QStringList>

namespace vantle {

// What an installer achieved: nothing in `problems` means everything it set
// out to do is in place. Each problem is one short line a user can read.
// `notes` says what was done differently on purpose, for the user to know;
// `changed` names the user's files it wrote, the way the user knows them.
struct InstallReport {
    QStringList problems;
    QStringList notes;
    QStringList changed;

    bool ok() const { return problems.isEmpty(); }
    void fail(const QString& problem) { problems.append(problem); }
    void note(const QString& text) { notes.append(text); }
    void wrote(const QString& file) { changed.append(file); }
    void merge(const InstallReport& other) {
        problems.append(other.problems);
        notes.append(other.notes);
        changed.append(other.changed);
    }
};

// A path under the home folder written the way a user knows it ("~/.zshrc").
QString homeRelative(const QString& path, const QString& home);

} // namespace vantle
