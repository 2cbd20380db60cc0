#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace vantle {

// The cmux socket password the user keeps, handed to the cmux socket client.
class CmuxSettings : public QObject {
    Q_OBJECT
public:
    explicit CmuxSettings(QObject* parent = nullptr) : QObject(parent) {}
    ~CmuxSettings() override = default;

    // Reads the stored password; awaited before cmux is first asked.
    virtual QCoro::Task<void> load() { co_return; }

    virtual QString socketPassword() const = 0;
    // Stores the password and makes the socket client send it; empty sends none.
    virtual void setSocketPassword(const QString& password) = 0;

signals:
    // The password changed, so views redraw.
    void changed();
};

// Keeps the password in memory only; nothing talks to cmux.
class NullCmuxSettings final : public CmuxSettings {
public:
    QString socketPassword() const override { return password_; }
    void setSocketPassword(const QString& password) override {
        const bool changed = password != password_;
        password_ = password;
        if (changed)
            emit this->changed();
    }

private:
    QString password_;
};

} // namespace vantle
