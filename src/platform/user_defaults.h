#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace vantle {

// The application's typed user defaults: one JSON object in a file, written
// atomically after every change. A Bool stays a Bool and text stays text: a
// value read with the wrong type reads as absent.
class UserDefaults {
public:
    // Loads `path` (the standard file when empty). An unreadable or malformed
    // file reads as empty and is replaced on the next write.
    explicit UserDefaults(QString path = {});

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<double> number(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setString(const QString& key, const QString& value);
    void setNumber(const QString& key, double value);
    void remove(const QString& key);

    bool contains(const QString& key) const { return values_.contains(key); }
    QString path() const { return path_; }

private:
    void set(const QString& key, const QJsonValue& value);
    void save();

    QString path_;
    QJsonObject values_;
};

} // namespace vantle
