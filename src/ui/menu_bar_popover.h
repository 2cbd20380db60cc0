#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>

class QGraphicsOpacityEffect;
class QLabel;
class QMenu;
class QPropertyAnimation;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vantle {

class AgentControls;
class AgentCore;
class AgentSession;
class BrandDot;
class Divider;
enum class SessionState;

// The window that opens from the tray icon: header with the connection
// status, pairing approval cards, the terminal-control consent card, the
// pairing code / sessions / cmux / empty section, and the footer commands.
class MenuBarPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kFadeMs = 200;
    static constexpr int kBringToFrontMs = 180;

    MenuBarPopover(AgentCore& core, AgentControls& controls, std::function<void()> openSettings,
                   std::function<void()> quit, QWidget* parent = nullptr);
    ~MenuBarPopover() override;

    bool showPairingCode() const { return showPairingCode_; }
    bool confirmForget() const { return confirmForget_; }
    // "Not now" hides the consent card until the popover is next opened.
    bool consentDismissed() const { return consentDismissed_; }

    QString statusText() const;
    void togglePairingCode();
    // Shows the popover below (or above) `anchor`, the tray icon's area;
    // an empty area means the cursor's position.
    void toggleAt(const QRect& anchor);
    void refresh();

    static int sessionListPriority(SessionState state);
    static QString statusBadgeText(SessionState state);
    static QColor statusColor(SessionState state);
    static QString menuEntryText(const AgentSession& session);
    static QString menuEntrySymbol(SessionState state);
    static QString machineName();

    QPropertyAnimation* fadeAnimation() const { return fade_; }
    QMenu* sessionsMenu() const { return sessionsMenu_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    QWidget* buildHeader();
    QWidget* buildConsentCard();
    QWidget* buildPairingCodeCard();
    QWidget* buildCmuxSetupCard();
    QWidget* buildEmptyHint();
    QWidget* buildFooter();
    QWidget* buildApprovalCard(const QUuid& requestID, const QString& name);
    QWidget* buildSessionRow(const AgentSession& session);
    void rebuildApprovalCards();
    void rebuildSessionsList();
    void rebuildSessionsMenu();
    void openSettingsNow();
    void fade();

    AgentCore& core_;
    AgentControls& controls_;
    std::function<void()> openSettings_;
    std::function<void()> quit_;

    bool showPairingCode_ = false;
    bool confirmForget_ = false;
    bool consentDismissed_ = false;

    QVBoxLayout* layout_ = nullptr;
    QList<Divider*> dividers_;
    QToolButton* pairingToggle_ = nullptr;
    BrandDot* statusDot_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* approvals_ = nullptr;
    QList<QUuid> approvalIDs_;
    Divider* approvalDivider_ = nullptr;
    QWidget* consent_ = nullptr;
    Divider* consentDivider_ = nullptr;
    QWidget* middle_ = nullptr;
    QWidget* pairingCard_ = nullptr;
    QLabel* pairingCode_ = nullptr;
    QWidget* sessionsList_ = nullptr;
    QList<QString> shownRowKeys_;
    QWidget* cmuxCard_ = nullptr;
    QWidget* emptyHint_ = nullptr;
    QToolButton* sessionsButton_ = nullptr;
    QMenu* sessionsMenu_ = nullptr;
    QWidget* deviceControl_ = nullptr;
    QToolButton* forgetButton_ = nullptr;
    QWidget* forgetConfirm_ = nullptr;
    QWidget* forgetSpace_ = nullptr;
    QGraphicsOpacityEffect* fadeEffect_ = nullptr;
    QPropertyAnimation* fade_ = nullptr;
};

} // namespace vantle
