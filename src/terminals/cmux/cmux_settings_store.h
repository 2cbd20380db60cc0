#pragma once

#include "runtime/wait_list.h"
#include "terminals/cmux/cmux_settings.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace vantle {

class CmuxClient;
class SecretStore;

// The cmux socket password: kept in the secret store across launches and
// handed to the cmux client, which sends it at the start of every connection.
// Main thread only.
class StoredCmuxSettings final : public CmuxSettings {
    Q_OBJECT
public:
    static constexpr char keychainService[] = "app.vantle.agent";
    static constexpr char keychainAccount[] = "cmux-socket-password";

    // Both must outlive the settings.
    StoredCmuxSettings(SecretStore& store, CmuxClient& client, QObject* parent = nullptr);

    // Loads the password from the secret store, else from the settings file of
    // older versions, which is moved into the store and then deleted. Await it
    // before cmux is first asked, so the first connection authenticates.
    QCoro::Task<void> load() override;

    QString socketPassword() const override { return socketPassword_; }
    // Takes effect at the next connection and is stored (an empty password
    // deletes the stored item). A password holding a line break is refused
    // and changes nothing: it would end the auth line early.
    void setSocketPassword(const QString& password) override;
    // No part of the system sets it: the registry's flag is what users see.
    bool accessDenied() const { return false; }

    // Returns once every store write asked for so far has finished.
    QCoro::Task<void> saved();

    // The settings file of older versions ("cmux-settings.json").
    static QString legacyFilePath();

private:
    void requestSave();
    QCoro::Task<void> saveLoop();
    void apply(const QString& password);

    SecretStore& store_;
    CmuxClient& client_;
    QString socketPassword_;
    bool saveWanted_ = false;
    bool saving_ = false;
    WaitList saveDone_;
};

} // namespace vantle
