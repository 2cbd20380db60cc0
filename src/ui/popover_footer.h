#pragma once

#include "app/agent_view.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QMenu;
class QToolButton;

namespace vantle {

// The popover's last row: the sessions menu, "Settings", the Forget control
// (while a phone is paired, with its inline confirmation) and quit.
class PopoverFooter : public QWidget {
    Q_OBJECT
public:
    using SessionState = AgentView::SessionState;
    using SessionRow = AgentView::SessionRow;

    explicit PopoverFooter(QWidget* parent = nullptr);

    void showSessions(const QList<SessionRow>& sessions);
    // `paired` phones, the first named `firstName` (empty when not known).
    void showDeviceControl(qsizetype paired, const QString& firstName, bool confirming);

    QMenu* sessionsMenu() const { return sessionsMenu_; }

    static QString menuEntryText(const SessionRow& session);
    static QString menuEntrySymbol(SessionState state);
    // What Forget forgets, as its question names it: the phone's quoted name,
    // or how many phones.
    static QString forgetTarget(qsizetype paired, const QString& firstName);

signals:
    void settingsRequested();
    void forgetAsked();
    void forgetConfirmed();
    void forgetCancelled();
    void quitRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // How wide the question's text may be.
    int forgetQuestionRoom() const;
    // The question, its target cut to the room the row has.
    void showForgetQuestion();

    QToolButton* sessionsButton_;
    QToolButton* settingsButton_;
    QMenu* sessionsMenu_;
    QWidget* forgetSpace_;
    QWidget* deviceControl_;
    QToolButton* forgetButton_;
    QWidget* forgetConfirm_;
    QToolButton* yes_;
    QToolButton* cancel_;
    QToolButton* quit_;
    QString forgetTarget_;
};

} // namespace vantle
