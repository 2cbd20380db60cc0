#pragma once

#include "platform/file_stamp.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QTimer;

namespace vantle {

class FolderEventStream;

// The application's typed user defaults: one JSON object in a file the user
// may also edit by hand. A Bool stays a Bool and text stays text: a value read
// with the wrong type reads as absent.
//
// A value of another type is told once on the console for each key and
// value, with its key and the type wanted: for the keys the agent knows, as
// soon as the file holding it is read; for others, at their lookup.
//
// The file is read at construction and again when its stamp changes: at the
// next lookup (one stat, no read) and, on the main thread, once changes of its
// folder settle (a file written in place passes through broken states). Each
// broken state and wrong value is told once, by what it says, until the file
// reads well again; what was told is kept as a bounded set of digests. A save reads the file afresh
// and changes only the keys set here, so keys the user wrote meanwhile stay; it is written
// atomically keeping its mode. A file that does not parse (or that is no file of this user's) is
// never written over: the console is told once where the mistake is, and the changes made here wait
// in memory, in force for this process, until the file parses again and they are saved into it:
// when it is read again, and at the latest when this object goes (a clean stop); a line says so.
// Not thread-safe.
class UserDefaults {
public:
    // Loads `path` (the standard file when empty).
    explicit UserDefaults(QString path = {});
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<double> number(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setString(const QString& key, const QString& value);
    void setNumber(const QString& key, double value);
    void remove(const QString& key);

    bool contains(const QString& key) const;
    QString path() const { return path_; }
    // Whether changes wait in memory for the file to be fixed (or for room).
    bool hasUnsavedChanges() const { return !pending_.isEmpty() || !removed_.isEmpty(); }

private:
    // What the file holds now; `problem` set when it holds no usable object.
    struct Loaded {
        std::optional<QJsonObject> values;
        std::optional<FileStamp> stamp;
        QString problem;
    };
    Loaded load() const;
    // Reads the file when its stamp changed.
    void refresh() const;
    // `settled`: no write to the file is under way as far as its watch saw;
    // only then is a broken state told.
    void reread(bool settled) const;
    bool settledNow() const;
    void adopt(Loaded loaded, bool settled) const;
    void tellProblem() const;
    void onSettleTimer();
    QJsonValue value(const QString& key) const;
    // The value of `key` when it has `type`; one of another type is told once.
    QJsonValue typed(const QString& key, QJsonValue::Type type) const;
    void set(const QString& key, const QJsonValue& value);
    void save() const;
    // Watches the file's folder (its nearest parent until it is made), on
    // the main thread.
    void watchFile();
    void onFolderChanged();
    QString waitingKeys() const;
    // Of those, the keys a save writes into the file as it reads now: a value
    // it does not hold yet, or the removal of one it holds.
    QString keysTheFileLacks() const;

    QString path_;
    mutable std::optional<FileStamp> stamp_; // the file state last read or written
    mutable QJsonObject fileValues_;         // what that state held (empty when broken)
    mutable bool fileUsable_ = true;
    // Changes not yet in the file.
    mutable QJsonObject pending_;
    mutable QSet<QString> removed_;
    // Changes waited for a file that could not be used: its fix is told.
    mutable bool waitedForFix_ = false;
    std::unique_ptr<FolderEventStream> watch_;
    QString watchedFolder_;         // the file's, or its nearest parent until it is made
    std::shared_ptr<int> watching_; // the watch's callback works while set
    mutable QString problem_;       // why the file as last read is not used
    std::unique_ptr<QTimer> settle_; // reads the file once its changes settle
    QElapsedTimer unsettledSince_;   // the first change not read yet; invalid: none
    QElapsedTimer lastChange_;
};

namespace UserDefaultsText {
// Where a JSON text parse stopped, as "line L, column C" (1-based) of `data`.
QString position(const QByteArray& data, int offset);
// The offset of the character that is wrong in a text that did not parse:
// the parser reports where it stopped, often one token later (a trailing
// comma is reported at the bracket after it).
int mistakeOffset(const QByteArray& data, const QJsonParseError& error);
// The names of the top-level keys a text that may not parse seems to hold, in
// order, each once, at most `limit`.
QStringList keysNamed(const QByteArray& data, int limit = 12);
} // namespace UserDefaultsText

} // namespace vantle
