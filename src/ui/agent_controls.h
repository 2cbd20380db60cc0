#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace vantle {

class AgentCore;

// What the views ask of the application beyond the core's observed fields.
// The application supplies the real one; tests a double.
class AgentControls : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void enableTerminalControl() = 0;
    virtual void disableTerminalControl() = 0;
    virtual void setKeepAwake(bool enabled) = 0;
    // The terminal-control state last asked for, while that request runs (the
    // installers take their time): what a switch shows until the flag follows.
    virtual std::optional<bool> terminalControlRequest() const = 0;

    virtual QString pairingCode() const = 0;
    virtual QSet<QUuid> pairedDevices() const = 0;
    // Every phone loses its pairing and keys, connections close, and a new code is made.
    virtual void revokeAllPairings() = 0;

    virtual QString cmuxSocketPassword() const = 0;
    virtual void setCmuxSocketPassword(const QString& password) = 0;

    // What the terminal-control installers could not do, one line; empty
    // when they achieved everything.
    virtual QString installProblems() const = 0;

signals:
    void terminalControlRequestChanged();
    void pairingChanged();
    void cmuxSocketPasswordChanged();
    void installProblemsChanged();
};

// The controls over the core's parts: the terminal-control installers, the
// keep-awake controller, the cmux settings and the pairing store.
class CoreAgentControls final : public AgentControls {
    Q_OBJECT
public:
    explicit CoreAgentControls(AgentCore& core, QObject* parent = nullptr);
    ~CoreAgentControls() override;

    void enableTerminalControl() override;
    void disableTerminalControl() override;
    void setKeepAwake(bool enabled) override;
    std::optional<bool> terminalControlRequest() const override { return requested_; }
    QString pairingCode() const override;
    QSet<QUuid> pairedDevices() const override;
    void revokeAllPairings() override;
    QString cmuxSocketPassword() const override;
    void setCmuxSocketPassword(const QString& password) override;
    QString installProblems() const override;

private:
    void switchTerminalControl(bool enabled);

    AgentCore& core_;
    std::optional<bool> requested_;
    quint64 requests_ = 0;
};

} // namespace vantle
