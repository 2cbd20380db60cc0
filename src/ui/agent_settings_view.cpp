#include "ui/agent_settings_view.h"

#include "app/agent_core.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace vantle {

AgentSettingsView::AgentSettingsView(AgentCore& core, QWidget* parent)
    : QWidget(parent), core_(core), activeSessions_(new QLabel(this)),
      password_(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Vantle Agent Settings"));
    password_->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Active Sessions"), activeSessions_);
    form->addRow(QStringLiteral("cmux socket password"), password_);
    connect(&core_.sessionRegistry(), &SessionRegistry::sessionsChanged, this,
            &AgentSettingsView::refresh);
    refresh();
}

QString AgentSettingsView::passwordDraft() const {
    return password_->text();
}

QString AgentSettingsView::activeSessionsText() const {
    return QString::number(core_.activeSessionCount());
}

void AgentSettingsView::refresh() {
    activeSessions_->setText(activeSessionsText());
}

} // namespace vantle
