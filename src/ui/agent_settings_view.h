#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

namespace vantle {

class AgentCore;

// The settings window.
class AgentSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit AgentSettingsView(AgentCore& core, QWidget* parent = nullptr);

    QString passwordDraft() const;
    bool passwordSaved = false;

    QString activeSessionsText() const;

private:
    void refresh();

    AgentCore& core_;
    QLabel* activeSessions_;
    QLineEdit* password_;
};

} // namespace vantle
