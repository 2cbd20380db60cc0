#pragma once

#include "platform/file_stamp.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <optional>

namespace vantle {

// The application's typed user defaults: one JSON object in a file the user
// may also edit by hand. A Bool stays a Bool and text stays text: a value read
// with the wrong type reads as absent.
//
// The file is read at construction and again when its stamp changes (one stat
// per lookup, no read). A save reads the file afresh and changes only the keys
// set here, so keys the user wrote meanwhile stay; it is written atomically
// keeping its mode. A file that does not parse (or that is no file of this
// user's) is never written over: the console is told once where the mistake
// is, and the changes made here wait in memory, in force for this process,
// until the file parses again and they are saved into it. Not thread-safe.
class UserDefaults {
public:
    // Loads `path` (the standard file when empty).
    explicit UserDefaults(QString path = {});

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
    void refresh() const;
    void adopt(Loaded loaded) const;
    QJsonValue value(const QString& key) const;
    void set(const QString& key, const QJsonValue& value);
    void save() const;

    QString path_;
    mutable std::optional<FileStamp> stamp_; // the file state last read or written
    mutable QJsonObject fileValues_;         // what that state held (empty when broken)
    mutable bool fileUsable_ = true;
    // Changes not yet in the file.
    mutable QJsonObject pending_;
    mutable QSet<QString> removed_;
};

namespace UserDefaultsText {
// Where a JSON text parse stopped, as "line L, column C" (1-based) of `data`.
QString position(const QByteArray& data, int offset);
// The names of the top-level keys a text that may not parse seems to hold, in
// order, each once, at most `limit`.
QStringList keysNamed(const QByteArray& data, int limit = 12);
} // namespace UserDefaultsText

} // namespace vantle
